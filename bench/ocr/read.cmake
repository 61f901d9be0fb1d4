# The picture command is measured by ocr_picture_bench.sh against Tesseract's own command line.
