// Reading audio files as decoded samples: a file opened for reading as non-interleaved 32-bit
// float (its "processing format"), with its stated length, its own format identifier, sample-exact
// seeking and chunked reads into a reusable buffer. Implemented over FFmpeg in audio_linux.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

// A format identifier: four characters packed big-endian, first character highest.
constexpr uint32_t audioFormatCode(const char (&code)[5]) {
    return static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

constexpr uint32_t AUDIO_FORMAT_MP3 = audioFormatCode(".mp3");
constexpr uint32_t AUDIO_FORMAT_AAC = audioFormatCode("aac ");
constexpr uint32_t AUDIO_FORMAT_HE_AAC = audioFormatCode("aach");
constexpr uint32_t AUDIO_FORMAT_HE_AAC_V2 = audioFormatCode("aacp");
constexpr uint32_t AUDIO_FORMAT_ALAC = audioFormatCode("alac");
constexpr uint32_t AUDIO_FORMAT_FLAC = audioFormatCode("flac");
constexpr uint32_t AUDIO_FORMAT_LINEAR_PCM = audioFormatCode("lpcm");

// Most channels a file may have; past it the file is refused rather than a read buffer of
// unbounded size being made for it.
constexpr uint32_t AUDIO_MAX_CHANNELS = 64;

// A failure, with a numeric code and a message for people. Code 0 means the end of the file.
struct AudioError {
    int code = 0;
    std::string message;
};

// Samples of up to `frameCapacity` frames, one array per channel, made once and reused.
class AudioBuffer {
  public:
    // No buffer when the memory cannot be had (or for a capacity below 1).
    static std::unique_ptr<AudioBuffer> make(uint32_t channels, int64_t frameCapacity);

    int64_t frameCapacity() const { return capacity_; }
    // Frames that the last read delivered.
    int64_t frameLength() const { return length_; }
    // One pointer per channel to frameLength() samples; null when the buffer has no channels.
    const float* const* floatChannelData() const {
        return planes_.empty() ? nullptr : planes_.data();
    }

  private:
    friend class AudioFile;
    AudioBuffer() = default;
    std::unique_ptr<float[]> samples_;
    std::vector<float*> planes_;
    int64_t capacity_ = 0;
    int64_t length_ = 0;
};

// One decoder on one file. Not shared between threads: open the file once per thread.
class AudioFile {
  public:
    // Opens `path` for reading. A file whose container holds no audio opens with 0 channels and
    // reads nothing. No object, with `error` set, when the file cannot be opened or decoded.
    static std::unique_ptr<AudioFile> open(const std::string& path, AudioError& error);
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    uint32_t channelCount() const;
    double sampleRate() const;
    // The length in frames the file states, or 0 when it states none. An estimate: a file may
    // decode to somewhat more or fewer frames.
    int64_t length() const;
    // The file's own format identifier (AUDIO_FORMAT_..., or another four-character code).
    uint32_t formatID() const;

    // The index of the next frame a read delivers, counted from the first frame of the file;
    // -1 when a seek lost track of it.
    int64_t framePosition() const;
    // Moves to frame `frame`, sample-exact: the frames read after it equal those a read from the
    // start delivers from that index on. Read the position back to know whether the seek took.
    void setFramePosition(int64_t frame);

    // Reads up to min(frames, buffer capacity) frames into `buffer`, from the current position on.
    // Fewer frames arrive only at the end of the file. Returns false with `error` on failure; at
    // the end of the file, when no frame is left, the error has code 0. Packets the decoder
    // rejects (damaged bytes) are skipped and reading goes on, as FFmpeg's own tools do: only a
    // file that cannot be read on (a read error, or an end well before the stated length) or
    // holds no packet the decoder takes fails.
    bool read(AudioBuffer& buffer, int64_t frames, AudioError& error);

    // Packets skipped as damaged since the file was opened or last sought. The frames after them
    // come earlier than their place in the file: positions counted from a seek no longer match.
    int64_t damagedPackets() const;

  private:
    struct Decoder;
    explicit AudioFile(std::unique_ptr<Decoder> decoder);
    std::unique_ptr<Decoder> decoder_;
};

}  // namespace tw::platform
