// The waveform command's settings, read from the environment.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/audio/audio.h"

namespace tw {

// A setting computed when first used and then kept for the life of the process.
template <typename T>
class Setting {
  public:
    explicit constexpr Setting(T (*compute)()) : compute_(compute) {}
    const T& get() const {
        std::call_once(once_, [this] { value_ = compute_(); });
        return value_;
    }

  private:
    T (*compute_)();
    mutable std::once_flag once_;
    mutable T value_{};
};

// Files of at least this many frames may be decoded in parts (TAMBERWICK_WAVE_PARTS_FROM; ten
// minutes at 44.1 kHz by default).
extern const Setting<int64_t> WAVE_PARTS_FROM;
// Parts decoded at once (TAMBERWICK_WAVE_PARTS); by default half the processors this process may
// run on, at least 1 and at most 4.
extern const Setting<int64_t> WAVE_PARTS;

// Formats whose decoders can start anywhere sample-exact, so parts merge into a one-pass result.
// PCM is read in one pass: decoding it costs less than opening more decoders.
constexpr std::array<uint32_t, 6> WAVE_PARTS_FORMATS = {
    platform::AUDIO_FORMAT_MP3,       platform::AUDIO_FORMAT_AAC,  platform::AUDIO_FORMAT_HE_AAC,
    platform::AUDIO_FORMAT_HE_AAC_V2, platform::AUDIO_FORMAT_ALAC, platform::AUDIO_FORMAT_FLAC};

constexpr int64_t WAVE_PARTS_FROM_DEFAULT = 26460000;

}  // namespace tw
