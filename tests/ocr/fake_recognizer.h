// A recogniser that answers from a script, for cases the real one cannot be made to show (exact
// line positions, failures, a given number of lines).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/recognizer/recognizer.h"

namespace tw::test {

using platform::NormRect;
using platform::Raster;
using platform::RecognitionRequest;
using platform::RecognitionResult;
using platform::TextCandidate;
using platform::TextObservation;

// A candidate whose characters share out `box` evenly, so that every word has a box.
inline TextCandidate candidateFor(const std::string& text, const NormRect& box, double conf = 0.9) {
    TextCandidate candidate{text, conf, {}};
    double step = text.empty() ? 0 : box.width / double(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') continue;
        candidate.symbols.push_back(
            {i, i + 1, NormRect{box.x + step * double(i), box.y, step, box.height}});
    }
    return candidate;
}

inline TextObservation observationFor(const std::string& text, const NormRect& box,
                                      double conf = 0.9) {
    return TextObservation{box, candidateFor(text, box, conf)};
}

class FakeRecognizer : public platform::TextRecognizer {
  public:
    struct Call {
        RecognitionRequest request;
        int64_t width = 0;
        int64_t height = 0;
    };
    std::function<RecognitionResult(const Raster&, const RecognitionRequest&)> respond;
    std::optional<std::vector<std::string>> languages = std::vector<std::string>{"en-US"};
    std::vector<Call> calls;
    std::mutex mutex;

    // Second readings may call from several threads at once.
    RecognitionResult perform(const Raster& image, const RecognitionRequest& request) override {
        std::lock_guard lock(mutex);
        calls.push_back({request, image.width, image.height});
        if (!respond) return std::vector<TextObservation>{};
        return respond(image, request);
    }
    std::optional<std::vector<std::string>> supportedRecognitionLanguages() override {
        return languages;
    }
};

}  // namespace tw::test
