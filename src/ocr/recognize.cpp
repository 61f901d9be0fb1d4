/*
 * Reads the text lines of a picture and returns them as JSON with boxes, confidence and words.
 * recognizeLines reads a tall image in overlapping slices, maps each result back to the whole
 * image and drops lines a neighbouring slice owns; rereadSmallLines then takes a second, often
 * magnified, look at low lines on several threads. Two coordinate systems meet here: the
 * recogniser's rectangles are fractions with y growing upwards, while the JSON boxes count from
 * the top left. Every reading goes through recognizeRegion, so languages and resolution are set
 * the same way for all.
 */
#include "ocr/recognize.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <exception>

#include "core/request.h"
#include "platform/parallel/parallel.h"
#include "platform/textbreak/textbreak.h"

namespace tw {

using platform::TextCandidate;
using platform::TextObservation;
using platform::TextRecognizer;

namespace {

// A slice is this many image widths high, and neighbouring slices overlap by this many widths.
constexpr double SLICE_HEIGHT_WIDTHS = 1.5;
constexpr double SLICE_OVERLAP_WIDTHS = 1.0 / 3.0;
// The region of a second reading reaches this many line heights past the line on every side.
constexpr double REREAD_MARGIN_LINES = 2.5;
// Used in two cases: when the recogniser cannot list its languages, and when none of the user's
// preferred ones is supported.
constexpr const char* DEFAULT_LANGUAGE = "en-US";
// Images narrower or lower than this hold nothing to read.
constexpr int64_t SMALLEST_SIDE = 3;

int64_t msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

std::string lowered(std::string text) {
    // The cast matters: std::tolower is undefined for negative values, which bytes of non-ASCII
    // text can be where char is signed.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An exact match, ignoring case, wins over a match of the first two letters. With "fr-FR" and
// "en-US" supported, "en-GB" finds no exact match and yields "en-US". Among several candidates the
// first in the supported list is taken, in the spelling of that list.
std::optional<std::string> bestSupported(const std::vector<std::string>& supported,
                                         const std::string& preferred) {
    std::string p = lowered(preferred);
    for (const auto& language : supported) {
        if (lowered(language) == p) return language;
    }
    std::string q = p.substr(0, 2);
    for (const auto& language : supported) {
        if (lowered(language).starts_with(q)) return language;
    }
    return std::nullopt;
}

// Slices of a tall image, top first, in recogniser space; one whole-image slice otherwise.
std::vector<OcrRect> slicesOf(double width, double height) {
    if (!(height > OCR_TALL_RATIO * width)) return {OcrRect{0, 0, 1, 1}};
    std::vector<OcrRect> slices;
    double top = 0;
    // For a width of 1000 the slices cover 0 to 1500, then 1166.7 to 2666.7, and so on, the last
    // one cut off at the image's end. The width must be positive for top to advance;
    // recognizeLines returns earlier for tiny images.
    while (true) {
        double bottom = std::min(top + SLICE_HEIGHT_WIDTHS * width, height);
        // The rectangle's y is its lower edge measured from the bottom: in an image 6000 high, the
        // slice from 0 to 1500 becomes y 0.75 with height 0.25.
        slices.push_back(OcrRect{0, 1 - bottom / height, 1, (bottom - top) / height});
        if (bottom >= height) break;
        top = top + SLICE_HEIGHT_WIDTHS * width - SLICE_OVERLAP_WIDTHS * width;
        if (!(top < height)) break;
    }
    return slices;
}

// In the overlap of two slices a line belongs to the slice in which its centre lies farther from
// the slice's edge; an exact tie goes to the upper slice.
bool ownedByNeighbour(const OcrRect& line, const std::vector<OcrRect>& slices, size_t index) {
    double mid = line.midY();
    const OcrRect& cur = slices[index];
    if (index > 0) {
        const OcrRect& prev = slices[index - 1];
        // y grows upwards, so the previous slice's lower edge is its minY. If the overlap runs
        // from 0.75 to 0.80, a line centred at 0.78 lies 0.03 from the upper slice's edge and 0.02
        // from this one's, and goes to the upper slice.
        if (prev.minY() < mid && mid - prev.minY() >= cur.maxY() - mid) return true;
    }
    if (index + 1 < slices.size()) {
        const OcrRect& next = slices[index + 1];
        // The mirror image of the test above, strict where that one accepts equality. The pair
        // must stay complementary, or a line on the tie would be kept twice or lost.
        if (next.maxY() > mid && next.maxY() - mid > mid - cur.minY()) return true;
    }
    return false;
}

double intersectionArea(const OcrRect& a, const OcrRect& b) {
    double w = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    double h = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    // Both extents are tested because two negative ones, from rectangles apart in both directions,
    // would multiply to a positive area.
    return w > 0 && h > 0 ? w * h : 0;
}

// The four numbers of a line's "box", when it is an array of exactly four numbers.
std::optional<Box> boxOf(const Json& line) {
    const Json* box = member(line, "box");
    if (!box || !box->is_array() || box->size() != 4) return std::nullopt;
    Box values;
    for (size_t i = 0; i < 4; ++i) {
        if (!(*box)[i].is_number()) return std::nullopt;
        values[i] = (*box)[i].get<double>();
    }
    return values;
}

// What a second look at a small line read: the observations, and the mapping of their
// rectangles to whole space.
struct SecondLook {
    std::vector<TextObservation> observations;
    ToWhole toWhole;
};

// The whole pixels of a region given in whole space, rounded outwards and kept inside the image.
platform::PixelRect pixelsOf(const OcrRect& region, double W, double H) {
    // With a width of 1000, edges at 0.1004 and 0.2004 become pixels 100 and 201, so no partly
    // covered column is lost. Top and bottom are swapped over because pixel rows count downwards.
    auto left = int64_t(std::clamp(std::floor(region.minX() * W), 0.0, W));
    auto right = int64_t(std::clamp(std::ceil(region.maxX() * W), 0.0, W));
    auto top = int64_t(std::clamp(std::floor((1 - region.maxY()) * H), 0.0, H));
    auto bottom = int64_t(std::clamp(std::ceil((1 - region.minY()) * H), 0.0, H));
    return {left, top, right - left, bottom - top};
}

// `region` of the image drawn `magnification` times larger and read for the lines that meet
// `lineRect` (both in whole space).
std::optional<SecondLook> closerLook(const platform::Picture& image, const OcrRect& region,
                                     const OcrRect& lineRect, double magnification,
                                     TextRecognizer& recognizer) {
    double W = double(image.width()), H = double(image.height());
    platform::PixelRect crop = pixelsOf(region, W, H);
    if (crop.width <= 0 || crop.height <= 0) return std::nullopt;
    auto part = image.cropped(crop);
    if (!part) return std::nullopt;
    // At least one pixel is kept on each side, however small the crop.
    auto magnified = part->drawnOnWhite(
        std::max<int64_t>(1, int64_t(roundAway(double(crop.width) * magnification))),
        std::max<int64_t>(1, int64_t(roundAway(double(crop.height) * magnification))));
    if (!magnified) return std::nullopt;
    // The region read is the crop: results are relative to it.
    OcrRect read{double(crop.x) / W, 1 - double(crop.y + crop.height) / H, double(crop.width) / W,
                 double(crop.height) / H};
    // The line's rectangle re-expressed as fractions of the crop: with a crop starting at x 0.2
    // and 0.5 wide, a line at x 0.3 lands at 0.2.
    OcrRect target{(lineRect.x - read.x) / read.width, (lineRect.y - read.y) / read.height,
                   lineRect.width / read.width, lineRect.height / read.height};
    // No region is passed, since the magnified picture already is the region.
    auto result = recognizeRegion(*magnified, std::nullopt, 0, recognizer, target);
    auto* observations = std::get_if<std::vector<TextObservation>>(&result);
    if (!observations) return std::nullopt;
    return SecondLook{std::move(*observations), regionMapping(read)};
}

// The best reading of a second look at one small line, or nothing to replace it with.
std::optional<Json> rereadLine(const Json& line, const platform::Picture& image,
                               TextRecognizer& recognizer) {
    auto box = boxOf(line);
    auto text = stringField(line, "text");
    if (!box || !text) return std::nullopt;
    double W = double(image.width()), H = double(image.height());
    auto [bx, by, bw, bh] = *box;
    if (bh * H > OCR_REREAD_MAX_HEIGHT) return std::nullopt;
    double my = REREAD_MARGIN_LINES * bh;
    double mx = my * H / W;
    // The box counts from the top and the region from the bottom, so the line's lower edge is 1 -
    // by - bh. Clamping to 0..1 keeps the region inside the image for lines near a border.
    double left = std::max(0.0, bx - mx), bottom = std::max(0.0, 1 - by - bh - my);
    double right = std::min(1.0, bx + bw + mx), top = std::min(1.0, 1 - by + my);
    OcrRect region{left, bottom, right - left, top - bottom};
    if (!(region.width > 0) || !(region.height > 0)) return std::nullopt;
    OcrRect lineRect{bx, 1 - by - bh, bw, bh};
    double magnification = closeMagnification(bh * H, region.width * W, region.height * H);
    std::optional<SecondLook> look;
    if (magnification > 1) {
        look = closerLook(image, region, lineRect, magnification, recognizer);
    } else {
        // Without magnification the original image is read through a region of interest, and no
        // line filter is passed; the choice by overlap below sorts out the neighbours that fall
        // within the margin.
        auto result = recognizeRegion(image, region, 0, recognizer);
        if (auto* observations = std::get_if<std::vector<TextObservation>>(&result)) {
            look = SecondLook{std::move(*observations), regionMapping(region)};
        }
    }
    if (!look || look->observations.empty()) return std::nullopt;
    const TextObservation* picked = nullptr;
    double pickedArea = 0;
    OcrRect pickedRect;
    for (const auto& observation : look->observations) {
        OcrRect rect = look->toWhole(ocrRectOf(observation.box));
        double area = intersectionArea(rect, lineRect);
        // The observation covering most of the original line wins, and the earlier one on a tie.
        // The first is taken even with area 0, so the area is tested again after the loop.
        if (!picked || area > pickedArea) {
            picked = &observation;
            pickedArea = area;
            pickedRect = rect;
        }
    }
    if (!(pickedArea > 0) || !picked->top) return std::nullopt;
    // A reading with fewer characters is taken as having lost part of the line. One of equal
    // length does replace the first.
    if (platform::characterCount(picked->top->text) < platform::characterCount(*text)) {
        return std::nullopt;
    }
    return lineOf(*picked->top, pickedRect, look->toWhole);
}

// True for a line low enough to be read magnified (the limits aside): what sizes the thread pool.
bool readsCloser(const Json& line, double H) {
    auto box = boxOf(line);
    return box && (*box)[3] * H < OCR_CLOSE_READ_BELOW;
}

}  // namespace

OcrRect ocrRectOf(const platform::NormRect& rect) {
    return OcrRect{rect.x, rect.y, rect.width, rect.height};
}

Json boxJson(const Box& box) {
    return Json::array({box[0], box[1], box[2], box[3]});
}

bool isBlankText(const std::string& text) {
    // Empty text counts as blank, as all_of holds for an empty range.
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
}

ToWhole regionMapping(const OcrRect& roi) {
    // The region is captured by value, so the mapping can outlive its argument. With a region at y
    // 0.75 and 0.25 high, a box at y 0.5 and 0.1 high maps to y 0.875 and height 0.025.
    return [roi](const OcrRect& b) {
        return OcrRect{roi.minX() + b.minX() * roi.width, roi.minY() + b.minY() * roi.height,
                       b.width * roi.width, b.height * roi.height};
    };
}

// The user's preferred languages that the recogniser supports, in order of preference and without
// duplicates: two preferences that resolve to the same supported language add it once. The result
// is never empty.
std::vector<std::string> fallbackLanguages(TextRecognizer& recognizer) {
    auto supported = recognizer.supportedRecognitionLanguages().value_or(
        std::vector<std::string>{DEFAULT_LANGUAGE});
    std::vector<std::string> result;
    for (const auto& preferred : platform::preferredLanguages()) {
        auto language = bestSupported(supported, preferred);
        if (language && std::find(result.begin(), result.end(), *language) == result.end()) {
            result.push_back(*language);
        }
    }
    if (result.empty()) result.push_back(DEFAULT_LANGUAGE);
    return result;
}

// Returns 1 for "do not magnify". The factor wanted for the line is capped by what fits the
// recogniser: a region whose longer side is half of RECOGNIZER_LARGEST_SIDE gets at most 2. A gain
// below OCR_CLOSE_READ_MIN_MAG is given up altogether.
double closeMagnification(double linePixels, double width, double height) {
    if (!(linePixels > 0) || !(linePixels < OCR_CLOSE_READ_BELOW)) return 1;
    double wanted = std::min(OCR_CLOSE_READ_LINE / linePixels, OCR_CLOSE_READ_MAX_MAG);
    double side = std::max(width, height);
    double fits = side > 0 ? double(platform::RECOGNIZER_LARGEST_SIDE) / side : wanted;
    double magnification = std::min(wanted, fits);
    return magnification >= OCR_CLOSE_READ_MIN_MAG ? magnification : 1;
}

platform::RecognitionResult recognizeRegion(const platform::Picture& image,
                                            std::optional<OcrRect> roi, float minHeight,
                                            TextRecognizer& recognizer,
                                            std::optional<OcrRect> onlyLinesMeeting) {
    platform::RecognitionRequest request;
    request.minimumTextHeight = minHeight;
    // Left unset when the whole image is to be read. Both rectangles of the request are fractions
    // of the image passed in, so a caller that crops first has to convert them.
    if (roi) request.regionOfInterest = platform::NormRect{roi->x, roi->y, roi->width, roi->height};
    if (onlyLinesMeeting) {
        const OcrRect& r = *onlyLinesMeeting;
        request.onlyLinesMeeting = platform::NormRect{r.x, r.y, r.width, r.height};
    }
    request.languages = fallbackLanguages(recognizer);
    request.sourceResolution = int(std::lround(image.resolution()));
    return recognizer.perform(image.recognizerPixels(), request);
}

// rect must already be in whole space, whereas the word boxes come from the candidate in the space
// of the region read and go through toWhole here. Passing a mapping from another reading would
// misplace the words but not the line.
Json lineOf(const TextCandidate& candidate, const OcrRect& rect, const ToWhole& toWhole) {
    Json words = Json::array();
    for (const auto& word : platform::wordRanges(candidate.text)) {
        // The box is looked up by byte offsets, while the reply carries the start16 and end16
        // offsets; the two differ for non-ASCII text. A word without a box is left out, so words
        // may not cover the whole text.
        auto box = candidate.boundingBox(word.startByte, word.endByte);
        if (!box) continue;
        words.push_back({{"start", word.start16},
                         {"end", word.end16},
                         {"box", boxJson(topLeftBox(toWhole(ocrRectOf(*box))))}});
    }
    return {{"text", candidate.text},
            {"box", boxJson(topLeftBox(rect))},
            {"conf", round5(candidate.confidence)},
            {"words", std::move(words)}};
}

LinesResult recognizeLines(const platform::Picture& image, TextRecognizer& recognizer) {
    LinesResult result;
    double W = double(image.width()), H = double(image.height());
    // A tiny image is not an error: the result has no lines and no failure.
    if (image.width() < SMALLEST_SIDE || image.height() < SMALLEST_SIDE) return result;
    auto start = std::chrono::steady_clock::now();
    auto slices = slicesOf(W, H);
    bool sliced = slices.size() > 1;
    for (size_t k = 0; k < slices.size(); ++k) {
        auto read =
            recognizeRegion(image, sliced ? std::optional(slices[k]) : std::nullopt, 0, recognizer);
        if (auto* error = std::get_if<platform::RecognitionError>(&read)) {
            result.failure = error->description;
            // One failed slice fails the whole reading, and lines from earlier slices are
            // discarded so that no partial result passes for a full one.
            result.lines = Json::array();
            return result;
        }
        ToWhole toWhole =
            sliced ? regionMapping(slices[k]) : ToWhole([](const OcrRect& r) { return r; });
        for (const auto& observation : std::get<std::vector<TextObservation>>(read)) {
            if (!observation.top || isBlankText(observation.top->text)) continue;
            OcrRect rect = toWhole(ocrRectOf(observation.box));
            // Ownership is decided on the mapped rectangle, because slice edges are given in whole
            // space. Without this check a line in an overlap could appear twice.
            if (sliced && ownedByNeighbour(rect, slices, k)) continue;
            result.lines.push_back(lineOf(*observation.top, rect, toWhole));
        }
    }
    debug("recognised " + std::to_string(result.lines.size()) + " lines in " +
          std::to_string(slices.size()) + " slices, " + std::to_string(msSince(start)) + " ms");
    // Second looks cost up to one more recognition per line, so a picture with very many lines
    // keeps its first readings.
    if (int64_t(result.lines.size()) <= OCR_REREAD_MAX_LINES) {
        int64_t passes = platform::enginePasses();
        rereadSmallLines(result.lines, image, recognizer);
        debug("second readings done, " + std::to_string(msSince(start)) + " ms, " +
              std::to_string(platform::enginePasses() - passes) + " engine passes");
    }
    return result;
}

void rereadSmallLines(Json& lines, const platform::Picture& image, TextRecognizer& recognizer) {
    if (!lines.is_array() || image.width() <= 0 || image.height() <= 0) return;
    double H = double(image.height());
    auto closer = std::count_if(lines.begin(), lines.end(),
                                [&](const Json& line) { return readsCloser(line, H); });
    // One engine per OCR_CLOSE_READS_PER_ENGINE low lines, rounded down: twice that number of
    // lines gives two. At least one always runs, since lines that are not magnified may still be
    // read again, and there are no more than the processors available.
    int64_t engines = std::clamp<int64_t>(closer / OCR_CLOSE_READS_PER_ENGINE, 1,
                                          platform::activeProcessorCount());
    // Each line's second look depends on that line alone: taken in any order on any thread, the
    // results are written back in line order.
    std::vector<std::optional<Json>> better(lines.size());
    // The shared counter hands each index to exactly one worker. Every worker writes just the slot
    // of its own index in a vector sized beforehand, so no lock is needed; the recogniser itself
    // is shared and has to allow concurrent calls.
    std::atomic<size_t> next{0};
    platform::concurrentPerform(size_t(engines), [&](size_t) {
        for (size_t i = next++; i < lines.size(); i = next++) {
            // A second look that fails in any way (memory included) leaves the first reading: a
            // fault on a worker thread would otherwise end the process without a reply.
            try {
                better[i] = rereadLine(lines[i], image, recognizer);
            } catch (const std::exception&) {
                better[i].reset();
            }
        }
    });
    // lines is changed only after the workers have finished, as they read from it while they run.
    // An empty slot leaves the first reading in place.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (better[i]) lines[i] = std::move(*better[i]);
    }
}

}  // namespace tw
