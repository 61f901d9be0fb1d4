tw_fuzz(ocr-fixture-request SOURCES ocr_fixture_request_fuzz.cpp LIBS tw_ocr_fixture)
