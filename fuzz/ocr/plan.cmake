tw_fuzz(ink-map SOURCES ink_map_fuzz.cpp LIBS tw_ocr_plan)
tw_fuzz(grey-raster SOURCES grey_raster_fuzz.cpp LIBS tw_ocr_plan)
