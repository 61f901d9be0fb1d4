tw_fuzz(ink-map SOURCES ink_map_fuzz.cpp LIBS tw_ocr_plan)
