#include "wave/settings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "platform/parallel/parallel.h"

namespace tw {

namespace {

constexpr int64_t WAVE_PARTS_LIMIT = 4;

std::optional<int64_t> environmentInteger(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return parseInteger(value);
}

int64_t partsFrom() {
    return environmentInteger("TAMBERWICK_WAVE_PARTS_FROM").value_or(WAVE_PARTS_FROM_DEFAULT);
}

int64_t parts() {
    if (auto value = environmentInteger("TAMBERWICK_WAVE_PARTS")) return *value;
    int64_t half = platform::activeProcessorCount() / 2;
    return std::min(WAVE_PARTS_LIMIT, std::max<int64_t>(1, half));
}

}  // namespace

const Setting<int64_t> WAVE_PARTS_FROM{partsFrom};
const Setting<int64_t> WAVE_PARTS{parts};

std::optional<int64_t> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Read as unsigned so that the most negative value, one past the largest positive, fits.
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr uint64_t largest = INT64_MAX;
    if (!negative && magnitude > largest) return std::nullopt;
    if (negative && magnitude > largest + 1) return std::nullopt;
    if (negative) return static_cast<int64_t>(0 - magnitude);
    return static_cast<int64_t>(magnitude);
}

}  // namespace tw
