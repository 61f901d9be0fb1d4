/*
 * Builds small PDF files for the tests as plain text, so that a test controls each page's
 * dictionary and can damage it on purpose. Content helpers write drawing operators, handPdf wraps
 * them in numbered objects, and pdfOfObjects turns the list into a file's bytes. Encryption works
 * on a file already on disk, through qpdf.
 */
#include "pdf_documents.h"

#include <cstdio>

#include <qpdf/qpdf-c.h>

#include "support/pdf_objects.h"

namespace tw::test::pdf {

namespace {

// Fixed notation, because PDF numbers have no exponent form.
std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

// The length counts the content alone, not the line break before endstream.
std::string streamObject(const std::string& content) {
    return "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
           "\nendstream";
}

}  // namespace

// The text goes into a PDF string unescaped, so it must not hold backslashes or unbalanced
// parentheses. F1 is the font name handPdf gives its pages.
std::string textContent(const std::string& text, double x, double y) {
    return "BT /F1 24 Tf " + number(x) + " " + number(y) + " Td (" + text + ") Tj ET\n";
}

std::string blackBox(double x, double y, double width, double height) {
    return "0 g " + number(x) + " " + number(y) + " " + number(width) + " " + number(height) +
           " re f\n";
}

std::string handPdf(const std::vector<HandPage>& pages) {
    // 1 catalog, 2 page tree, 3 font, then a page and its content per page.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (const auto& page : pages) {
        // Object numbers start at 1, so the first page is 4 with its content at 5, and the second
        // page is 6.
        size_t pageNumber = objects.size() + 1;
        // Entries may name contents of their own.
        std::string contents = page.entries.find("/Contents") == std::string::npos
                                   ? "/Contents " + std::to_string(pageNumber + 1) + " 0 R "
                                   : "";
        std::string dictionary =
            "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R "
            ">> >> " +
            contents + page.entries + " >>";
        objects.push_back(page.broken ? "[ " + dictionary + " ]" : dictionary);
        // Added even when the entries name other contents, which keeps the numbering at two
        // objects a page.
        objects.push_back(streamObject(page.content));
        kids += std::to_string(pageNumber) + " 0 R ";
    }
    // Fills the slot reserved for object 2, now that the page numbers are known.
    objects[1] =
        "<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    return pdfOfObjects(objects);
}

bool encryptedCopy(const std::string& from, const std::string& to, const std::string& user,
                   const std::string& owner) {
    qpdf_data qpdf = qpdf_init();
    qpdf_set_suppress_warnings(qpdf, QPDF_TRUE);
    // Only the error bit counts, so a file read with warnings is still copied.
    bool ok = (qpdf_read(qpdf, from.c_str(), nullptr) & QPDF_ERRORS) == 0 &&
              (qpdf_init_write(qpdf, to.c_str()) & QPDF_ERRORS) == 0;
    if (ok) {
        // These parameters belong between qpdf_init_write and qpdf_write. An empty user password
        // lets the copy open without one.
        qpdf_set_r6_encryption_parameters2(qpdf, user.c_str(), owner.c_str(), QPDF_TRUE, QPDF_TRUE,
                                           QPDF_TRUE, QPDF_TRUE, QPDF_TRUE, QPDF_TRUE,
                                           qpdf_r3p_full, QPDF_TRUE);
        ok = (qpdf_write(qpdf) & QPDF_ERRORS) == 0;
    }
    qpdf_cleanup(&qpdf);
    return ok;
}

}  // namespace tw::test::pdf
