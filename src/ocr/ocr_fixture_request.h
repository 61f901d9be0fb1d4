// The request of the recognition fixture command and where its lines land on a page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/reply.h"

namespace tw {

constexpr double FIXTURE_TEXT_SIZE = 28;      // font size of a line without "size", pixels
constexpr double FIXTURE_TEXT_X = 40;         // left edge of a line without "x", pixels
constexpr double FIXTURE_GAP_FACTOR = 0.6;    // space above a following line, per unit of size
constexpr double FIXTURE_BOX_FACTOR = 1.25;   // height of a line box, per unit of size
constexpr double FIXTURE_PDF_STEP = 1.85;     // line step on a text page, per unit of size
constexpr double FIXTURE_PDF_MARGIN_PX = 30;  // left edge of text-page lines, pixels
constexpr double POINTS_PER_INCH = 72;
// Longest PDF password, in bytes of UTF-8: PDF readers (qpdf, poppler) take no more than this, so a
// document locked with a longer one could never be opened again.
constexpr size_t FIXTURE_MAX_PASSWORD_BYTES = 127;

struct FixtureLine {
    std::string text;
    double size = FIXTURE_TEXT_SIZE;
    double x = FIXTURE_TEXT_X;
    std::optional<double> y;    // top of the line box, from the top edge
    std::optional<double> gap;  // space above the box when following the previous line
};

struct FixturePage {
    std::vector<FixtureLine> lines;
    bool realText = false;  // "kind": "text" (PDF only)
    int64_t rotate = 0;     // degrees (PDF only)
};

struct FixtureRequest {
    std::string out;
    std::vector<FixturePage> pages;
    std::string format = "png";
    int64_t w = 1200;
    int64_t h = 800;
    int64_t orientation = 1;
    double dpi = 150;
    std::optional<std::string> password;
};

// The request in `document`, read leniently (a value of the wrong type counts as absent; line
// entries that are not objects are left out). No value for the "bad-request" cases: not an object,
// "out" not a string, "pages" not a non-empty array of objects, a NUL byte in any string (no path
// or text can hold one), a password longer than FIXTURE_MAX_PASSWORD_BYTES, or a "rotate" or
// "orientation" that is not a whole number.
std::optional<FixtureRequest> readFixtureRequest(const Json& document);

// One line placed on a page: the bottom-left corner of its box, coordinates growing upward from
// the bottom-left corner of the page, in the page's units.
struct PlacedLine {
    std::string text;
    double size = 0;
    double x = 0;
    double y = 0;
};

// Lines of a drawn page of height h: each box is 1.25 x size high; a line with "y" has its box top
// that far below the top edge; any other follows the previous line (the first follows the top
// edge) after its gap, 0.6 x size unless given.
std::vector<PlacedLine> placeDrawnLines(const std::vector<FixtureLine>& lines, double h);

// Lines of a real-text PDF page `pageHeight` points high: sizes turn from pixels into points at
// `dpi`, each line 1.85 x its size below the previous one (the first below the top edge), all at
// 30 pixels from the left edge. Only "text" and "size" count.
std::vector<PlacedLine> placeTextPageLines(const std::vector<FixtureLine>& lines, double pageHeight,
                                           double dpi);

// The text as one line: line breaks, tabs and other control characters become spaces, since a
// line box holds one line of text.
std::string oneLine(const std::string& text);

}  // namespace tw
