// Line recognition: turns a raster into line records ("text", "box", "conf", "words") with boxes as
// top-left fractions of the whole image, reading very tall images in overlapping slices and giving
// small lines a second, closer reading.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/reply.h"
#include "ocr/tile_plan.h"
#include "platform/picture/picture.h"
#include "platform/recognizer/recognizer.h"

namespace tw {

// An image whose height exceeds this many times its width is read in slices.
constexpr double OCR_TALL_RATIO = 2.5;
// Small lines are read a second time only when the image yielded at most this many lines.
constexpr int64_t OCR_REREAD_MAX_LINES = 16;
// A line is small when it is at most this many image pixels high.
constexpr double OCR_REREAD_MAX_HEIGHT = 44.0;

// Maps a rectangle of the recogniser's space (relative to what it read) to the space of the whole
// image (same convention: fractions, origin bottom-left).
using ToWhole = std::function<OcrRect(const OcrRect&)>;

// The mapping for a region of interest given in whole space.
ToWhole regionMapping(const OcrRect& roi);

// Lines, or the recogniser's failure.
struct LinesResult {
    Json lines = Json::array();
    std::optional<std::string> failure;
};

// The observations of one recogniser request on `image`, or on `roi` of it (recogniser space of
// the image; results then relative to roi), leaving out text lower than `minHeight` (a fraction of
// the region's height; 0: no limit).
platform::RecognitionResult recognizeRegion(
    const platform::Picture& image, std::optional<OcrRect> roi, float minHeight,
    platform::TextRecognizer& recognizer = platform::systemRecognizer());

// The languages to ask for, given what the recogniser supports and what the user prefers.
std::vector<std::string> fallbackLanguages(platform::TextRecognizer& recognizer);

// All lines of `image`: slices top first, recogniser order within a slice; small lines re-read.
LinesResult recognizeLines(const platform::Picture& image,
                           platform::TextRecognizer& recognizer = platform::systemRecognizer());

// The line record of one candidate whose line rectangle (whole space) is `rect`; `toWhole` maps
// the candidate's word boxes.
Json lineOf(const platform::TextCandidate& candidate, const OcrRect& rect, const ToWhole& toWhole);

// Re-reads, in place, the lines at most OCR_REREAD_MAX_HEIGHT pixels high with a region around
// each; a failed or shorter second reading keeps the first. Never fails.
void rereadSmallLines(Json& lines, const platform::Picture& image,
                      platform::TextRecognizer& recognizer = platform::systemRecognizer());

// True when `text` holds nothing but white space and line breaks.
bool isBlankText(const std::string& text);

OcrRect ocrRectOf(const platform::NormRect& rect);

// A box as its reply value.
Json boxJson(const Box& box);

}  // namespace tw
