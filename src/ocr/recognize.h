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
// A small line lower than this many image pixels is read again from its region magnified: on
// drawn pages the engine misread lines up to 15 pixels high (text of 8 to 16 pixels) at their own
// size and read every one of them right magnified, and read lines of 18 pixels right either way
// (bench/ocr). Higher small lines are answered from the whole reading.
constexpr double OCR_CLOSE_READ_BELOW = 16.0;
// A closer reading magnifies its region so that the line is this many pixels high...
constexpr double OCR_CLOSE_READ_LINE = 30.0;
// ...but never more than this many times, nor past the engine's largest side.
constexpr double OCR_CLOSE_READ_MAX_MAG = 4.0;
// Below this magnification a closer reading gains too little to be worth an engine pass.
constexpr double OCR_CLOSE_READ_MIN_MAG = 1.25;
// A second engine (one a thread) is started for the closer readings only when each engine gets at
// least this many: starting one costs about as much as two readings.
constexpr int64_t OCR_CLOSE_READS_PER_ENGINE = 2;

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
// With `onlyLinesMeeting` (recogniser space of the region), the region is laid out first and not
// recognised at all when none of its lines meets that rectangle; otherwise it is read as without.
platform::RecognitionResult recognizeRegion(
    const platform::Picture& image, std::optional<OcrRect> roi, float minHeight,
    platform::TextRecognizer& recognizer = platform::systemRecognizer(),
    std::optional<OcrRect> onlyLinesMeeting = std::nullopt);

// The languages to ask for, given what the recogniser supports and what the user prefers.
std::vector<std::string> fallbackLanguages(platform::TextRecognizer& recognizer);

// All lines of `image`: slices top first, recogniser order within a slice; small lines re-read.
LinesResult recognizeLines(const platform::Picture& image,
                           platform::TextRecognizer& recognizer = platform::systemRecognizer());

// The line record of one candidate whose line rectangle (whole space) is `rect`; `toWhole` maps
// the candidate's word boxes.
Json lineOf(const platform::TextCandidate& candidate, const OcrRect& rect, const ToWhole& toWhole);

// Re-reads, in place, the lines at most OCR_REREAD_MAX_HEIGHT pixels high with a region around
// each; a failed or shorter second reading keeps the first. Never fails. Lines lower than
// OCR_CLOSE_READ_BELOW are read from their region magnified (closeMagnification); a region whose
// layout has no line meeting the small line is not recognised, since no observation of it could be
// chosen. The re-reads run at once on up to one thread a processor; the result is the same as one
// after another.
void rereadSmallLines(Json& lines, const platform::Picture& image,
                      platform::TextRecognizer& recognizer = platform::systemRecognizer());

// The magnification of the closer reading of a line `linePixels` high whose region is `width` by
// `height` image pixels: enough to bring the line to OCR_CLOSE_READ_LINE pixels, within
// OCR_CLOSE_READ_MAX_MAG and the engine's largest side. 1 (no closer reading) for a line at least
// OCR_CLOSE_READ_BELOW high, or when the limits leave less than OCR_CLOSE_READ_MIN_MAG.
double closeMagnification(double linePixels, double width, double height);

// True when `text` holds nothing but white space and line breaks.
bool isBlankText(const std::string& text);

OcrRect ocrRectOf(const platform::NormRect& rect);

// A box as its reply value.
Json boxJson(const Box& box);

}  // namespace tw
