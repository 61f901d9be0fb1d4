/*
 * Turns one JSON request into a PDF or picture of known text and answers with a single line.
 * ocrFixture parses the request and hands it to writePdf or writePicture, which return nullptr on
 * success or an error code for reply to send. Both check the size and text limits before creating
 * a writer, so an oversized request is refused before any drawing. Lines go through a placing
 * function and then drawLines onto a Canvas whose origin is the bottom-left corner, with y growing
 * upward.
 */
#include "ocr/ocr_fixture.h"

#include <cmath>
#include <numbers>
#include <string_view>

#include "core/request.h"
#include "platform/pdfwrite/pdfwrite.h"
#include "platform/picwrite/picwrite.h"

namespace tw {

using platform::Canvas;
using platform::Picture;

namespace {

struct PictureFormat {
    std::string_view name;
    const char* typeId;
};

// Names must match exactly, so "jpg" or "PNG" ends in "bad-format". "pdf" is absent because
// ocrFixture sends it to writePdf.
constexpr PictureFormat PICTURE_FORMATS[] = {
    {"png", "public.png"},   {"jpeg", "public.jpeg"},       {"heic", "public.heic"},
    {"tiff", "public.tiff"}, {"gif", "com.compuserve.gif"},
};

constexpr int RIGHT_ANGLE = 90;
constexpr int FULL_TURN = 360;

void reply(const char* error) {
    if (error == nullptr) {
        emit({{"ok", true}});
    } else {
        emit({{"ok", false}, {"error", error}});
    }
}

// Infinite and NaN values fail here. The limits are inclusive and apply in the canvas's own unit:
// pixels on a bitmap, points on a real-text PDF page.
bool drawable(const PlacedLine& line) {
    bool sized = std::isfinite(line.size) && line.size > 0 && line.size <= FIXTURE_MAX_TEXT_SIZE;
    bool near = std::isfinite(line.x) && std::isfinite(line.y) &&
                std::fabs(line.x) <= FIXTURE_MAX_OFFSET && std::fabs(line.y) <= FIXTURE_MAX_OFFSET;
    return sized && near;
}

void drawLines(Canvas& canvas, const std::vector<PlacedLine>& lines) {
    for (const PlacedLine& line : lines) {
        if (drawable(line)) canvas.drawText(oneLine(line.text), line.size, line.x, line.y);
    }
}

// Pages of w x h pixels, `count` of them, are within what the helper draws.
bool sizeAllowed(int64_t w, int64_t h, size_t count) {
    if (w < 1 || h < 1 || w > FIXTURE_MAX_SIDE || h > FIXTURE_MAX_SIDE) return false;
    // The limit is divided by the count, which must not be zero; readFixtureRequest ensures that
    // by refusing empty "pages". At 1200 x 800 a page has 960,000 pixels, so 125 pages pass
    // (120,000,000 / 125 = 960,000) and 126 do not (952,380).
    return w * h <= FIXTURE_MAX_PIXELS / static_cast<int64_t>(count);
}

// Characters of UTF-8 text; each byte that starts no valid sequence counts as one.
size_t characterCount(std::string_view text) {
    size_t count = 0;
    for (size_t at = 0; at < text.size(); ++count) {
        auto lead = static_cast<unsigned char>(text[at]);
        size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        size_t step = 1;
        while (step < length && at + step < text.size() &&
               (static_cast<unsigned char>(text[at + step]) & 0xC0) == 0x80) {
            ++step;
        }
        // A sequence cut short advances by one byte only, so its remaining bytes are counted
        // separately: E2 80 A8 is one character, but E2 80 41 counts as three.
        at += step == length ? length : 1;
    }
    return count;
}

// Every line within FIXTURE_MAX_LINE_CHARACTERS, all of them within FIXTURE_MAX_TEXT_CHARACTERS.
bool textAllowed(const FixtureRequest& request) {
    size_t total = 0;
    for (const FixturePage& page : request.pages) {
        for (const FixtureLine& line : page.lines) {
            size_t characters = characterCount(line.text);
            if (characters > FIXTURE_MAX_LINE_CHARACTERS) return false;
            total += characters;
            // The sum is tested after each line, so counting stops as soon as it is exceeded.
            // Pages that a single-picture format leaves out still count.
            if (total > FIXTURE_MAX_TEXT_CHARACTERS) return false;
        }
    }
    return true;
}

bool pageSideAllowed(double points) {
    return points >= FIXTURE_MIN_PAGE_POINTS && points <= FIXTURE_MAX_PAGE_POINTS;
}

// A rotation in 0, 90, 180 or 270; no value when it is not a multiple of 90 degrees.
std::optional<int> normalisedRotation(int64_t degrees) {
    if (degrees % RIGHT_ANGLE != 0) return std::nullopt;
    // The remainder keeps the sign of a negative angle, hence the added turn: -90 gives -90 + 360
    // = 270, and 450 gives 90.
    return static_cast<int>(((degrees % FULL_TURN) + FULL_TURN) % FULL_TURN);
}

const char* writePdf(const FixtureRequest& request) {
    std::vector<int> rotations;
    // All rotations are checked before the writer exists, so a bad angle on the last page is
    // refused before the first is drawn.
    for (const FixturePage& page : request.pages) {
        auto rotation = normalisedRotation(page.rotate);
        if (!rotation) return "bad-request";
        rotations.push_back(*rotation);
    }
    if (!std::isfinite(request.dpi) || request.dpi <= 0) return "bad-request";
    if (!sizeAllowed(request.w, request.h, 1) || !textAllowed(request)) return "cannot-draw";

    // With the defaults this is 72 / 150 = 0.48, so 1200 x 800 pixels become a page of 576 x 384
    // points. The check above keeps dpi from being zero.
    double toPoints = POINTS_PER_INCH / request.dpi;
    double pageW = static_cast<double>(request.w) * toPoints;
    double pageH = static_cast<double>(request.h) * toPoints;
    if (!pageSideAllowed(pageW) || !pageSideAllowed(pageH)) return "cannot-draw";
    auto writer = platform::PdfWriter::create(request.out, pageW, pageH, request.password);
    if (!writer) return "cannot-write";
    for (size_t i = 0; i < request.pages.size(); ++i) {
        const FixturePage& page = request.pages[i];
        Canvas& canvas = writer->beginPage();
        if (page.realText) {
            // Real text is placed directly in points. Any other page is drawn as a bitmap in
            // pixels and then stretched over the whole page.
            drawLines(canvas, placeTextPageLines(page.lines, pageH, request.dpi));
        } else if (auto picture = drawWords(page.lines, static_cast<int>(request.w),
                                            static_cast<int>(request.h))) {
            canvas.drawPicture(*picture, 0, 0, pageW, pageH);
        }
        writer->endPage(rotations[i]);
    }
    return writer->close() ? nullptr : "cannot-write";
}

const char* writePicture(const FixtureRequest& request) {
    const PictureFormat* format = nullptr;
    for (const PictureFormat& known : PICTURE_FORMATS) {
        if (request.format == known.name) format = &known;
    }
    if (format == nullptr) return "bad-format";
    // This range check must precede the narrowing to int below and the call to storedFor, which
    // handles tags 1 to 8.
    if (request.orientation < 1 || request.orientation > 8) return "bad-request";
    // Only TIFF holds several pictures; other formats get the first page.
    size_t count = format->name == "tiff" ? request.pages.size() : 1;
    if (!sizeAllowed(request.w, request.h, count) || !textAllowed(request)) return "cannot-draw";

    auto writer = platform::PictureWriter::create(request.out, format->typeId, count);
    if (!writer) return "cannot-write";
    int orientation = static_cast<int>(request.orientation);
    for (size_t i = 0; i < count; ++i) {
        auto picture = drawWords(request.pages[i].lines, static_cast<int>(request.w),
                                 static_cast<int>(request.h));
        // The pixels are turned one way here and the same tag goes to the writer, so a reader that
        // applies the tag shows the text upright.
        if (picture && orientation != 1) picture = storedFor(*picture, orientation);
        if (!picture) return "cannot-draw";
        writer->add(*picture, orientation, FIXTURE_QUALITY);
    }
    return writer->finish() ? nullptr : "cannot-write";
}

}  // namespace

std::optional<Picture> drawWords(const std::vector<FixtureLine>& lines, int w, int h) {
    auto canvas = Canvas::bitmap(w, h);
    if (!canvas) return std::nullopt;
    // The fill must come before the text, which it would otherwise cover.
    canvas->fillWhite();
    drawLines(*canvas, placeDrawnLines(lines, h));
    return canvas->finish();
}

// The transform calls compose so that the last one acts first on the picture's points. For tag 6,
// a point (x, y) is rotated to (-y, x) and then shifted to (h - y, x), so the top-left corner (0,
// h) lands at the stored bottom-left (0, 0). The shifts bring the result back into the canvas
// after a turn or mirror has made coordinates negative.
std::optional<Picture> storedFor(const Picture& picture, int orientation) {
    if (orientation == 1) return picture;
    double w = picture.width(), h = picture.height();
    // Orientations 5 to 8 turn the picture a quarter: the stored pixels are h wide and w high.
    bool quarterTurn = orientation >= 5 && orientation <= 8;
    auto canvas = quarterTurn ? Canvas::bitmap(picture.height(), picture.width())
                              : Canvas::bitmap(picture.width(), picture.height());
    if (!canvas) return std::nullopt;
    constexpr double QUARTER = std::numbers::pi / 2;
    // Each transform is the inverse of what the tag tells a reader to do, so the reader undoes it.
    switch (orientation) {
        case 2:  // reader mirrors left to right
            canvas->translate(w, 0);
            canvas->scale(-1, 1);
            break;
        case 3:  // reader turns half a turn
            canvas->translate(w, h);
            canvas->rotate(std::numbers::pi);
            break;
        case 4:  // reader mirrors top to bottom
            canvas->translate(0, h);
            canvas->scale(1, -1);
            break;
        case 5:  // reader transposes (mirrors across the main diagonal)
            canvas->translate(h, w);
            canvas->rotate(-QUARTER);
            canvas->scale(1, -1);
            break;
        case 6:  // reader turns a quarter clockwise
            canvas->translate(h, 0);
            canvas->rotate(QUARTER);
            break;
        case 7:  // reader mirrors across the other diagonal
            // No shift is needed: the flip and the quarter turn together map (x, y) to (y, x),
            // which is already inside the canvas.
            canvas->rotate(QUARTER);
            canvas->scale(1, -1);
            break;
        case 8:  // reader turns a quarter counter-clockwise
            canvas->translate(0, w);
            canvas->rotate(-QUARTER);
            break;
        default:
            break;
    }
    // The size given is the picture's own, even on a swapped canvas, because the transform does
    // the turning.
    canvas->drawPicture(picture, 0, 0, w, h);
    return canvas->finish();
}

void ocrFixture(const Args&) {
    auto document = readStdinJSON();
    // Input that does not parse and a request that is refused both end in the same "bad-request"
    // reply.
    auto request = document ? readFixtureRequest(*document) : std::nullopt;
    if (!request) return reply("bad-request");
    reply(request->format == "pdf" ? writePdf(*request) : writePicture(*request));
}

}  // namespace tw
