/*
 * Turns one audio file into a list of integer peaks and sends it as a single reply. waveReply
 * first refuses what cannot be opened, then either lets waveInParts decode separate stretches at
 * once or runs waveRead over the whole file. Each part has its own decoder and accumulator, and
 * the parts share just a list of slots under a lock. One empty slot discards the whole attempt;
 * the decoder opened first has not been read by then, so the one-pass read still starts at frame
 * 0. Both ways end in WavePeaks::result.
 */
#include "wave/waveform.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "core/messages.h"
#include "core/options.h"
#include "platform/cloud/cloud.h"
#include "platform/parallel/parallel.h"
#include "wave/settings.h"

namespace tw {

using platform::AudioBuffer;
using platform::AudioError;
using platform::AudioFile;

namespace {

// Full scale in the reply's integer peaks.
constexpr double PEAK_SCALE = 10000;
// Largest integer peak: a decoded sample may exceed full scale, and an infinite one must still
// give a number.
constexpr double PEAK_LIMIT = std::numeric_limits<int32_t>::max();

Json unreadable(const std::string& message) {
    return failureReply("unreadable", message);
}

int64_t requestedBuckets(const Args& args) {
    return integerOption(args, "--buckets").value_or(WAVE_DEFAULT_BUCKETS);
}

bool decodableInParts(uint32_t format) {
    return std::find(WAVE_PARTS_FORMATS.begin(), WAVE_PARTS_FORMATS.end(), format) !=
           WAVE_PARTS_FORMATS.end();
}

Json integerPeaks(const std::vector<float>& peaks) {
    Json list = Json::array();
    for (float peak : peaks) {
        // A peak of 0.5 becomes 5000 and one of 1.2 becomes 12000. The limit is applied while the
        // value is still a double, because converting an infinite double to an integer is
        // undefined.
        double scaled = std::min(std::round(static_cast<double>(peak) * PEAK_SCALE), PEAK_LIMIT);
        list.push_back(static_cast<int64_t>(std::max(scaled, 0.0)));
    }
    return list;
}

// One part of a parallel read: its own decoder, sought to its first frame, reading `partLen`
// frames, or to the end for the last part.
std::optional<WavePeaks> readPart(const std::string& path, int64_t index, int64_t parts,
                                  int64_t partLen, int64_t per, int64_t buckets) {
    AudioError error;
    auto file = AudioFile::open(path, error);
    if (!file) return std::nullopt;
    int64_t first = index * partLen;
    file->setFramePosition(first);
    // The position is read back because the merge places a part by its index alone: a decoder
    // standing on another frame would shift all of this part's peaks.
    if (file->framePosition() != first) return std::nullopt;
    WavePeaks peaks = WavePeaks::withWidth(per, buckets);
    bool last = index == parts - 1;
    if (waveRead(*file, peaks, last ? std::nullopt : std::optional(partLen))) return std::nullopt;
    // A part that ended early would leave too few bins, and the parts after it would move forward
    // in the merged list. The last part has no such check, as the stated length may be an
    // estimate.
    if (!last && peaks.frames != partLen) return std::nullopt;
    // Frames skipped as damaged shift every later frame: only one pass places them as a single
    // read of the file does.
    if (file->damagedPackets() > 0) return std::nullopt;
    return peaks;
}

WavePeaks mergeParts(std::vector<std::optional<WavePeaks>>& slots, int64_t per, int64_t buckets) {
    WavePeaks merged = WavePeaks::withWidth(per, buckets);
    for (auto& slot : slots) {
        // Slots must all be filled, which waveInParts checks before it calls this. Their order is
        // the order of the parts in the file, whatever order they finished in.
        WavePeaks& part = *slot;
        merged.fine.insert(merged.fine.end(), part.fine.begin(), part.fine.end());
        // Parts before the last hold a whole multiple of `per` frames, so their open bin is empty
        // and nothing partial lands in the middle of the list.
        if (part.inCur >= 1) merged.fine.push_back(part.cur);
        merged.frames += part.frames;
    }
    return merged;
}

}  // namespace

std::optional<Json> waveRefusal(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return failureReply("missing", std::strerror(errno));
    // This comes before the file type check because a placeholder is a regular file and would pass
    // that one.
    if (platform::isCloudOnly(path, true)) return failureReply("in-cloud", MESSAGE_IN_CLOUD);
    if (S_ISREG(st.st_mode)) return std::nullopt;
    return unreadable(MESSAGE_NOT_A_FILE);
}

std::optional<AudioError> waveRead(AudioFile& file, WavePeaks& peaks,
                                   std::optional<int64_t> count) {
    uint32_t channels = file.channelCount();
    auto buffer = AudioBuffer::make(channels, WAVE_CHUNK);
    if (!buffer) return std::nullopt;
    // Without a count the limit is the largest integer, so the same loop serves both uses and
    // stops at the end of the file.
    int64_t remaining = count.value_or(std::numeric_limits<int64_t>::max());
    if (remaining < 1) return std::nullopt;
    std::vector<const float*> samples(channels);
    for (;;) {
        AudioError error;
        if (!file.read(*buffer, std::min(remaining, WAVE_CHUNK), error)) {
            // A failed read with code 0 is the end of the file. After a real error the frames
            // added so far stay in `peaks`, and waveReply builds its partial reply from them.
            if (error.code != 0) return error;
            return std::nullopt;
        }
        int64_t delivered = buffer->frameLength();
        const float* const* data = buffer->floatChannelData();
        if (delivered == 0 || !data) return std::nullopt;
        samples.assign(data, data + channels);
        peaks.add(samples, delivered);
        remaining -= delivered;
        if (remaining < 1) return std::nullopt;
    }
}

std::optional<WavePeaks> waveInParts(const std::string& path, int64_t length, int64_t buckets,
                                     int64_t parts) {
    int64_t per = widthForEstimate(length, buckets);
    if (parts < 2 || parts > WAVE_MAX_PARTS) return std::nullopt;
    // Cut to whole bins so that each join falls on a bin boundary. For 1,000,000 frames, 400
    // buckets and 4 parts, `per` is 157 and a quarter of 250,000 frames becomes 1592 * 157 =
    // 249,944; the last part takes the remaining 250,168. A file too short for one bin per part
    // gives 0.
    int64_t partLen = (length / parts) / per * per;
    if (partLen <= 0) return std::nullopt;
    std::vector<std::optional<WavePeaks>> slots(static_cast<size_t>(parts));
    std::mutex slotsLock;
    platform::concurrentPerform(slots.size(), [&](size_t index) {
        // Decoding runs outside the lock, which covers just the move into the slot; otherwise the
        // parts would wait for each other.
        auto peaks = readPart(path, static_cast<int64_t>(index), parts, partLen, per, buckets);
        if (!peaks) return;
        std::lock_guard guard(slotsLock);
        slots[index] = std::move(peaks);
    });
    for (const auto& slot : slots) {
        if (!slot) {
            debug("waveform: a part failed; decoding in one pass");
            return std::nullopt;
        }
    }
    return mergeParts(slots, per, buckets);
}

Json waveReply(const std::string& path, int64_t requested) {
    if (auto refusal = waveRefusal(path)) return *refusal;
    auto start = std::chrono::steady_clock::now();
    AudioError error;
    auto file = AudioFile::open(path, error);
    if (!file) return unreadable(error.message);
    uint32_t channels = file->channelCount();
    if (channels == 0) return unreadable("No sound in the file.");
    int64_t buckets = std::max<int64_t>(std::min(requested, WAVE_MAX_BUCKETS), 1);
    int64_t estimate = std::max<int64_t>(file->length(), 0);

    std::optional<WavePeaks> peaks;
    int64_t parts = 1;
    bool partial = false;
    int64_t total = 0;
    if (decodableInParts(file->formatID()) && estimate >= WAVE_PARTS_FROM.get()) {
        peaks = waveInParts(path, estimate, buckets, WAVE_PARTS.get());
        if (peaks) {
            parts = WAVE_PARTS.get();
            total = peaks->frames;
        }
    }
    if (!peaks) {
        peaks = WavePeaks::fromEstimate(estimate, buckets);
        auto failed = waveRead(*file, *peaks, std::nullopt);
        total = peaks->frames;
        if (failed && peaks->frames == 0) return unreadable(failed->message);
        // With 600 of an estimated 1000 frames decoded, the total stays 1000, so the peaks keep
        // their place in time instead of being stretched over the whole display. An error after
        // the estimate was reached is not reported.
        if (failed && peaks->frames < estimate) {
            partial = true;
            total = estimate;
        }
    }

    auto elapsed = std::chrono::steady_clock::now() - start;
    Json reply = {{"ok", true},
                  {"peaks", integerPeaks(peaks->result(buckets, total))},
                  {"frames", peaks->frames},
                  {"rate", file->sampleRate()},
                  {"channels", channels},
                  {"parts", parts},
                  {"ms", std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()}};
    if (partial) reply["partial"] = true;
    return reply;
}

void waveformMain(const Args& args) {
    if (args.size() < 2) {
        emit(unreadable(MESSAGE_NO_FILE_NAMED));
        return;
    }
    const std::string& path = args[1];
    platform::setUtilityPriority();
    emit(waveReply(path, requestedBuckets(args)));
}

}  // namespace tw
