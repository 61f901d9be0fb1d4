// PDF documents written by hand for the PDF tests: exact boxes, rotations and damage that no PDF
// writer would produce, and encryption with an owner password only (through qpdf).
#pragma once

#include <string>
#include <vector>

namespace tw::test::pdf {

// One page of a hand-written document.
struct HandPage {
    // Entries of the page dictionary besides the standard ones: boxes, /Rotate, or /Contents
    // instead of the content below.
    std::string entries = "/MediaBox [0 0 612 792]";
    // The page's content stream. Font /F1 is Helvetica.
    std::string content;
    // The page object is an array instead of a dictionary: the page cannot be used.
    bool broken = false;
};

// Content that writes `text` in 24-point Helvetica with its baseline at (x, y).
std::string textContent(const std::string& text, double x = 72, double y = 700);
// Content that fills the rectangle (x, y, width, height) in black.
std::string blackBox(double x, double y, double width, double height);

// The bytes of a PDF file holding the pages in order, with a correct cross-reference table.
std::string handPdf(const std::vector<HandPage>& pages);

// Writes a copy of the PDF at `from` to `to`, encrypted (AES-256) so that `user` opens it and
// `owner` grants every permission. False when qpdf fails.
bool encryptedCopy(const std::string& from, const std::string& to, const std::string& user,
                   const std::string& owner);

}  // namespace tw::test::pdf
