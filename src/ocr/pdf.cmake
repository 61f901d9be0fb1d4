# The PDF command of text recognition.
add_library(tw_ocr_pdf STATIC ${CMAKE_CURRENT_LIST_DIR}/ocr_pdf.cpp)
target_include_directories(tw_ocr_pdf PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tw_ocr_pdf PUBLIC
    tw_core
    tw_ocr_read
    tw_platform_parallel
    tw_platform_pdf
    tw_platform_picture
    tw_platform_textbreak
)
