// The `waveform` command: the peak envelope of one audio file for a waveform display, as one reply
// line. Long compressed files are decoded in parts at once, each by its own decoder on its own
// thread, and the parts merged; when anything in that fails the file is decoded again in one pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/reply.h"
#include "core/state.h"
#include "platform/audio/audio.h"
#include "wave/peaks.h"

namespace tw {

// Display buckets when the request names none.
constexpr int64_t WAVE_DEFAULT_BUCKETS = 400;
// Most parts decoded at once. More parts than this is taken as a mistake in the setting and the
// file is read in one pass, rather than a slot and a decoder being made for each of millions.
constexpr int64_t WAVE_MAX_PARTS = 64;

// `args`: "waveform", the file's path, and optionally "--buckets" N anywhere.
void waveformMain(const Args& args);

// The reply for the file at `path` with `buckets` requested (not yet clamped): everything the
// command does after reading its arguments.
Json waveReply(const std::string& path, int64_t buckets);

// The pre-check of the file: a failure reply, or no value when the file may be opened.
std::optional<Json> waveRefusal(const std::string& path);

// Decodes from the file's current position into `peaks`, at most `count` frames (to the end when
// absent). A failure of the decoder comes back; the end of the file is no failure.
std::optional<platform::AudioError> waveRead(platform::AudioFile& file, WavePeaks& peaks,
                                             std::optional<int64_t> count);

// The file at `path` (stated length `length` frames) decoded in `parts` parts at once and merged
// with the bin width a one-pass read from that estimate starts with. No value tells the caller to
// decode in one pass: fewer than 2 parts, parts too short, or any part that failed.
std::optional<WavePeaks> waveInParts(const std::string& path, int64_t length, int64_t buckets,
                                     int64_t parts);

}  // namespace tw
