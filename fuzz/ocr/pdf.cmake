# The PDF path of text recognition: documents as the PDF layer opens, counts and renders them, and
# the page list of the command.
tw_fuzz(ocr-pdf SOURCES pdf_fuzz.cpp LIBS tw_platform_pdf)
tw_fuzz(ocr-pdf-pages SOURCES pdf_pages_fuzz.cpp LIBS tw_ocr_pdf)
