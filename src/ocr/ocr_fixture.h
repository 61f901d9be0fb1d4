// The recognition fixture command: test documents of known text for the recognition commands.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/state.h"
#include "ocr/ocr_fixture_request.h"
#include "platform/textdraw/textdraw.h"

namespace tw {

// The most pixels one request may draw (all pages of a TIFF together): 120 million, room for a
// 12000 x 9000 scan. A picture takes 4 bytes a pixel while it is drawn and encoded.
constexpr int64_t FIXTURE_MAX_PIXELS = 120'000'000;
// The largest side of a page, in pixels.
constexpr int64_t FIXTURE_MAX_SIDE = platform::BITMAP_MAX_SIDE;
// Lines larger than this (pixels) or reaching further than FIXTURE_MAX_OFFSET from the page are
// left out: nothing of them could show, and font rasterisers slow down past such sizes.
constexpr double FIXTURE_MAX_TEXT_SIZE = 4096;
constexpr double FIXTURE_MAX_OFFSET = 1'000'000;
// Sides of a PDF page, in points: PDF readers show pages of 1 to 200 inches.
constexpr double FIXTURE_MIN_PAGE_POINTS = 1;
constexpr double FIXTURE_MAX_PAGE_POINTS = 14400;
// Characters of text one line may hold, and all lines of a request together: past them drawing
// takes gigabytes and minutes for a document no reader needs.
constexpr size_t FIXTURE_MAX_LINE_CHARACTERS = 10'000;
constexpr size_t FIXTURE_MAX_TEXT_CHARACTERS = 1'000'000;
// Compression quality of lossy formats.
constexpr double FIXTURE_QUALITY = 0.92;

// Reads the request document on standard input, writes the document, replies with one line.
void ocrFixture(const Args& input);

// The lines of one page drawn into a new w x h picture, black on white; no value when the
// picture cannot be made.
std::optional<platform::Picture> drawWords(const std::vector<FixtureLine>& lines, int w, int h);

// The pixels to store so that a reader applying the EXIF orientation tag `orientation` (1-8)
// shows `picture` upright; no value when the picture cannot be made.
std::optional<platform::Picture> storedFor(const platform::Picture& picture, int orientation);

}  // namespace tw
