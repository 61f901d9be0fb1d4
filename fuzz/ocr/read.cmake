# The picture decoding path of text recognition, and the ink measure of what it decodes.
tw_fuzz(ocr-picture SOURCES picture_fuzz.cpp LIBS tw_ocr_read)
