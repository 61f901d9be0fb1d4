# The PDF layer and the PDF command. Documents are written by hand (exact boxes, damage) or by
# ocr-fixture, and encrypted with qpdf.
tw_pkg(tw_pkg_qpdf libqpdf)
add_library(tw_ocr_test_pdfs STATIC pdf_documents.cpp)
target_link_libraries(tw_ocr_test_pdfs PRIVATE tw_pkg_qpdf)
target_include_directories(tw_ocr_test_pdfs PRIVATE ${CMAKE_SOURCE_DIR}/tests)

tw_test(ocr_pdf_layer_test SOURCES ocr_pdf_layer_test.cpp LIBS tw_platform_pdf tw_ocr_test_pdfs)

tw_test(ocr_pdf_unit_test SOURCES ocr_pdf_unit_test.cpp
    LIBS tw_ocr_pdf tw_ocr_test_pdfs tw_ocr_test_pictures)

tw_test(ocr_pdf_command_test SOURCES ocr_pdf_command_test.cpp
    LIBS tw_core tw_ocr_test_pdfs tw_platform_cloud)
add_dependencies(ocr_pdf_command_test tamberwick-helper-ocr tamberwick-helper-fixture)
