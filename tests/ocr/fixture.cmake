# The recognition fixtures, read back by vipsheader, vips, exiftool, poppler, qpdf and tesseract.
tw_test(fixture_test
    SOURCES fixture_request_test.cpp fixture_picture_test.cpp fixture_pdf_test.cpp
            fixture_errors_test.cpp fixture_loading_test.cpp fixture_attack_test.cpp
    LIBS tw_ocr_fixture)
add_dependencies(fixture_test tamberwick-helper-fixture)
