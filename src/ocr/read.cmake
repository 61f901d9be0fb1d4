# Line recognition, tile reading and the picture command of text recognition.
add_library(tw_ocr_read STATIC
    ocr_common.cpp
    ocr_picture.cpp
    recognize.cpp
    tile_reading.cpp
)
target_include_directories(tw_ocr_read PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tw_ocr_read PUBLIC
    tw_core
    tw_ocr_plan
    tw_platform_cloud
    tw_platform_parallel
    tw_platform_picture
    tw_platform_priority
    tw_platform_recognizer
    tw_platform_textbreak
    Threads::Threads
)

