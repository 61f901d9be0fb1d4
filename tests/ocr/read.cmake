# Line recognition, tile reading and the picture command. Unit tests use a scripted recogniser;
# the others read pictures made at test time with the real one.
tw_pkg(tw_vips vips-cpp)
add_library(tw_ocr_test_pictures STATIC test_pictures.cpp)
target_link_libraries(tw_ocr_test_pictures PUBLIC tw_platform_picture tw_vips GTest::gtest)

tw_test(ocr_read_unit_test
    SOURCES recognize_lines_test.cpp tile_reading_test.cpp picture_ink_test.cpp ocr_options_test.cpp
    LIBS tw_ocr_read tw_ocr_test_pictures)

tw_test(ocr_command_test SOURCES ocr_command_test.cpp LIBS tw_ocr_test_pictures)
add_dependencies(ocr_command_test tamberwick-helper-ocr)

tw_test(ocr_recognizer_test SOURCES recognizer_test.cpp close_reading_test.cpp
    inline_openmp_test.cpp LIBS tw_ocr_read tw_ocr_test_pictures)
# Steps written the way the engine's are, to check the recogniser layer's inline OpenMP entry points.
find_package(OpenMP REQUIRED COMPONENTS CXX)
target_link_libraries(ocr_recognizer_test PRIVATE OpenMP::OpenMP_CXX)

# Truncated and very long picture files, through the picture layer and the command.
tw_test(ocr_damaged_picture_test SOURCES damaged_picture_test.cpp LIBS tw_ocr_test_pictures)
add_dependencies(ocr_damaged_picture_test tamberwick-helper-ocr)
