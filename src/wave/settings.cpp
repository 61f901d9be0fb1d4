/*
 * Takes two integers from the environment or falls back to defaults; the settings objects hold the
 * functions and run them at first use, not at program start.
 */
#include "wave/settings.h"

#include <algorithm>
#include <cstdlib>

#include "core/numbers.h"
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

// Half of 6 processors is 3; half of 1 is 0, raised to 1; half of 16 is 8, cut to 4.
int64_t parts() {
    if (auto value = environmentInteger("TAMBERWICK_WAVE_PARTS")) return *value;
    int64_t half = platform::activeProcessorCount() / 2;
    return std::min(WAVE_PARTS_LIMIT, std::max<int64_t>(1, half));
}

}  // namespace

const Setting<int64_t> WAVE_PARTS_FROM{partsFrom};
const Setting<int64_t> WAVE_PARTS{parts};

}  // namespace tw
