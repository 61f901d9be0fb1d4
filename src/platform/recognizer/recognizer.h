// The text recogniser: reads the lines of text in an 8-bit raster (or in a region of it) and
// returns, per line, its best candidate with a confidence and the boxes of any range of its text.
// All geometry is in the recogniser's normalised space: fractions of the region read, origin
// bottom-left, y upwards. Implemented on Tesseract 5 in recognizer_linux.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/picture/picture.h"

namespace tw::platform {

// A rectangle of the normalised space (or, where said, of another space with the same convention).
struct NormRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// One recognised unit of text (a character or a ligature) and where it lies. `start` and `end` are
// byte offsets into the candidate's UTF-8 text.
struct RecognizedSymbol {
    size_t start = 0;
    size_t end = 0;
    NormRect box;
};

// The best reading of a line.
struct TextCandidate {
    std::string text;       // UTF-8, words separated by single spaces, no line break
    double confidence = 0;  // 0 to 1
    std::vector<RecognizedSymbol> symbols;

    // The box of the text's bytes [start, end): the union of the symbols that overlap it; nothing
    // when none does.
    std::optional<NormRect> boundingBox(size_t start, size_t end) const;
};

// One line as the recogniser found it.
struct TextObservation {
    NormRect box;
    std::optional<TextCandidate> top;
};

struct RecognitionRequest {
    // Lines lower than this fraction of the region's height are not returned; 0: no limit.
    float minimumTextHeight = 0;
    // Read only this part of the raster (normalised space of the whole raster); the results are
    // then relative to it.
    std::optional<NormRect> regionOfInterest;
    // BCP 47 identifiers among supportedRecognitionLanguages(); empty means "en-US".
    std::vector<std::string> languages;
    // Pixels per inch of a rendered page. 0 for pictures, whose resolution is unknown: a wrong
    // figure ruins small text, and the recogniser estimates it better from the text itself.
    int sourceResolution = 0;
    // When given (normalised space of the region read): the region is laid out first, and when
    // none of its text lines meets this rectangle nothing is recognised (no line is returned).
    // Otherwise the region is read as without it: the lines that meet it read as they would in a
    // reading of the whole region.
    std::optional<NormRect> onlyLinesMeeting;
};

// The engine reads regions up to this many pixels a side; a larger one is read reduced.
constexpr int64_t RECOGNIZER_LARGEST_SIDE = 32767;

// The recogniser's failure, with a description a user can read.
struct RecognitionError {
    std::string description;
};

using RecognitionResult = std::variant<std::vector<TextObservation>, RecognitionError>;

// The recogniser as line recognition uses it; tests stand in for it where the real one cannot show
// a case.
class TextRecognizer {
  public:
    virtual ~TextRecognizer() = default;
    virtual RecognitionResult perform(const Raster& image, const RecognitionRequest& request) = 0;
    // The languages that can be asked for, or nothing when they cannot be listed.
    virtual std::optional<std::vector<std::string>> supportedRecognitionLanguages() = 0;
};

// The system recogniser. Each thread gets its own engine, made on first use and kept: making one
// costs far more than a small reading. Safe to use from several threads at once.
TextRecognizer& systemRecognizer();

// How many times the system recogniser's engines have laid out or read pixels in this process
// (answers given from an earlier reading do not count): for debug lines and tests.
int64_t enginePasses();

// The user's preferred languages, most preferred first, as BCP 47 identifiers ("de-DE", "en").
std::vector<std::string> preferredLanguages();

}  // namespace tw::platform
