# The picture decoding path of text recognition.
tw_fuzz(ocr-picture SOURCES picture_fuzz.cpp LIBS tw_platform_picture)
