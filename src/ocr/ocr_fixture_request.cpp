/*
 * Turns the JSON request into a FixtureRequest and computes where its lines land.
 * readFixtureRequest refuses malformed documents and fills absent fields with defaults, while
 * ranges of size, dpi and orientation are left to the code that writes the document. The two
 * placing functions then walk down from the top edge, carrying y from line to line, and return
 * bottom-left corners.
 */
#include "ocr/ocr_fixture_request.h"

#include <cmath>

#include "core/bytes_text.h"
#include "core/request.h"

namespace tw {

namespace {

FixtureLine readLine(const Json& value) {
    FixtureLine line;
    line.text = stringField(value, "text").value_or("");
    line.size = numberField(value, "size").value_or(FIXTURE_TEXT_SIZE);
    line.x = numberField(value, "x").value_or(FIXTURE_TEXT_X);
    // "y" and "gap" stay optional because their absence selects how placeDrawnLines positions the
    // line.
    line.y = numberField(value, "y");
    line.gap = numberField(value, "gap");
    return line;
}

// "rotate" and "orientation" count whole steps: 90.5 degrees or orientation 8.9 is none of them,
// and cutting it to 90 or 8 would write a document the request did not ask for.
bool holdsFraction(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_number_float()) return false;
    double number = value->get<double>();
    // A float with a whole value passes: 90.0 equals its truncation, while 90.5 does not.
    return std::isfinite(number) && std::trunc(number) != number;
}

FixturePage readPage(const Json& value) {
    FixturePage page;
    page.realText = stringField(value, "kind") == "text";
    page.rotate = intField(value, "rotate").value_or(0);
    const Json* lines = member(value, "lines");
    // A page without a "lines" array is kept as an empty page, so page numbering is unaffected.
    if (lines == nullptr || !lines->is_array()) return page;
    for (const Json& line : *lines) {
        if (line.is_object()) page.lines.push_back(readLine(line));
    }
    return page;
}

}  // namespace

std::optional<FixtureRequest> readFixtureRequest(const Json& document) {
    if (!document.is_object()) return std::nullopt;
    auto out = stringField(document, "out");
    const Json* pages = member(document, "pages");
    if (!out || pages == nullptr || !pages->is_array() || pages->empty()) return std::nullopt;
    if (anyStringHoldsNul(document) || holdsFraction(document, "orientation")) return std::nullopt;
    FixtureRequest request;
    request.out = *out;
    for (const Json& page : *pages) {
        if (!page.is_object() || holdsFraction(page, "rotate")) return std::nullopt;
        request.pages.push_back(readPage(page));
    }
    request.format = stringField(document, "format").value_or(request.format);
    request.w = intField(document, "w").value_or(request.w);
    request.h = intField(document, "h").value_or(request.h);
    request.orientation = intField(document, "orientation").value_or(request.orientation);
    request.dpi = numberField(document, "dpi").value_or(request.dpi);
    request.password = stringField(document, "password");
    // The size is in bytes, so a character outside ASCII uses up more than one.
    if (request.password && request.password->size() > FIXTURE_MAX_PASSWORD_BYTES) {
        return std::nullopt;
    }
    return request;
}

std::vector<PlacedLine> placeDrawnLines(const std::vector<FixtureLine>& lines, double h) {
    std::vector<PlacedLine> placed;
    double y = h;
    for (const FixtureLine& line : lines) {
        double box = FIXTURE_BOX_FACTOR * line.size;
        // On a page 800 high, a first line of size 28 has gap 16.8 and box 35, so y is 748.2; a
        // second like it lands at 696.4.
        y -= line.gap.value_or(FIXTURE_GAP_FACTOR * line.size) + box;
        // This replaces the running position, so lines that follow continue below this one: "y"
        // 100 gives 800 - 100 - 35 = 665.
        if (line.y) y = h - *line.y - box;
        placed.push_back({line.text, line.size, line.x, y});
    }
    return placed;
}

std::vector<PlacedLine> placeTextPageLines(const std::vector<FixtureLine>& lines, double pageHeight,
                                           double dpi) {
    std::vector<PlacedLine> placed;
    double toPoints = POINTS_PER_INCH / dpi;
    double y = pageHeight;
    for (const FixtureLine& line : lines) {
        double size = line.size * toPoints;
        // At 150 dpi, size 28 becomes 13.44 points and the step 24.864, so the first line of a
        // 384-point page sits at 359.136.
        y -= FIXTURE_PDF_STEP * size;
        placed.push_back({line.text, size, FIXTURE_PDF_MARGIN_PX * toPoints, y});
    }
    return placed;
}

std::string oneLine(const std::string& text) {
    std::string line = text;
    for (char& c : line) {
        auto byte = static_cast<unsigned char>(c);
        // Bytes of multi-byte UTF-8 characters are 0x80 or above, so this test leaves them whole.
        if (byte < 0x20 || byte == 0x7f) c = ' ';
    }
    // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR break lines too (E2 80 A8/A9);
    // U+0085 NEXT LINE is C2 85.
    for (size_t at = 0; (at = line.find("\xe2\x80", at)) != std::string::npos; ++at) {
        // Other characters, such as the en dash (E2 80 93), share the first two bytes, so the
        // third decides.
        if (at + 2 < line.size() && (line[at + 2] == '\xa8' || line[at + 2] == '\xa9')) {
            line.replace(at, 3, " ");
        }
    }
    for (size_t at = 0; (at = line.find("\xc2\x85", at)) != std::string::npos; ++at) {
        line.replace(at, 2, " ");
    }
    return line;
}

}  // namespace tw
