tw_test(ocr_plan_test SOURCES tile_plan_test.cpp ink_map_test.cpp LIBS tw_ocr_plan)
