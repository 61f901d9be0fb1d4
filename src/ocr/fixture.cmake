# The recognition fixture command.
add_library(tw_ocr_fixture STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ocr_fixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ocr_fixture_request.cpp
)
target_include_directories(tw_ocr_fixture PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tw_ocr_fixture
    PUBLIC tw_core tw_platform_textdraw
    PRIVATE tw_platform_pdfwrite tw_platform_picwrite)
