// The audio-file layer on real files made by the real encoders: format identifiers, chunked reads,
// the end of the file, and seeks that land on the exact sample a read from the start gives.
#include <gtest/gtest.h>

#include <vector>

#include "audio_files.h"
#include "platform/audio/audio.h"

namespace tw::platform {
namespace {

using test::NoiseFiles;

// Samples gathered by readRest, one vector per channel. The frame count is taken from the first
// channel, which is enough because each read appends the same number of samples to every channel.
struct Decoded {
    std::vector<std::vector<float>> channels;
    AudioError last;  // the failure or end that stopped the reading
    int64_t frames() const { return channels.empty() ? 0 : std::ssize(channels[0]); }
};

// Records a failure but still returns the null pointer, because gtest's fatal assertions can't be
// used in a function that returns a value. Callers must therefore assert the result before using
// it.
std::unique_ptr<AudioFile> openOrFail(const std::string& path) {
    AudioError error;
    auto file = AudioFile::open(path, error);
    EXPECT_TRUE(file) << path << ": " << error.message;
    return file;
}

// Everything from the current position on, read `chunk` frames at a time.
Decoded readRest(AudioFile& file, int64_t chunk = 65536) {
    Decoded out;
    out.channels.resize(file.channelCount());
    auto buffer = AudioBuffer::make(file.channelCount(), 65536);
    if (!buffer) return out;
    // A false return ends the loop for the end of the file and for a failure alike; callers tell
    // them apart by the code in `last`, which is 0 at a plain end. Frames read before a failure
    // are kept.
    while (file.read(*buffer, chunk, out.last)) {
        EXPECT_LE(buffer->frameLength(), chunk);
        for (uint32_t c = 0; c < file.channelCount(); ++c) {
            const float* samples = buffer->floatChannelData()[c];
            out.channels[c].insert(out.channels[c].end(), samples, samples + buffer->frameLength());
        }
    }
    return out;
}

// Pairs a name that NoiseFiles::path understands with the identifier the opened file must report.
struct FormatCase {
    const char* format;
    uint32_t id;
};

// "aac-pns" is left out: the seek test runs over this table and needs two decodes of the same
// stretch to agree bit for bit.
const FormatCase FORMATS[] = {
    {"wav", AUDIO_FORMAT_LINEAR_PCM}, {"mp3", AUDIO_FORMAT_MP3}, {"flac", AUDIO_FORMAT_FLAC},
    {"alac", AUDIO_FORMAT_ALAC},      {"aac", AUDIO_FORMAT_AAC},
};

class AudioFileTest : public test::NoiseFilesTest {};

TEST_F(AudioFileTest, FormatsAndStatedLengths) {
    // 3 * 44100 = 132300 frames. Lossy codecs work in blocks and may add delay and padding, so the
    // length check below allows 2048 frames either way.
    constexpr int64_t STATED = NoiseFiles::SECONDS * NoiseFiles::RATE;
    for (const auto& c : FORMATS) {
        auto file = openOrFail(files->path(c.format));
        ASSERT_TRUE(file);
        EXPECT_EQ(file->formatID(), c.id) << c.format;
        EXPECT_EQ(file->channelCount(), 2u) << c.format;
        EXPECT_EQ(file->sampleRate(), NoiseFiles::RATE) << c.format;
        EXPECT_NEAR(file->length(), STATED, 2048) << c.format;
        EXPECT_EQ(file->framePosition(), 0) << c.format;
    }
    // The first character goes into the highest byte: 'a', 'a', 'c' and space are 61, 61, 63 and
    // 20 in hexadecimal.
    EXPECT_EQ(audioFormatCode("aac "), 0x61616320u);
}

TEST_F(AudioFileTest, ChunkedReadsFillTheBufferUntilTheEnd) {
    for (const auto& c : FORMATS) {
        auto file = openOrFail(files->path(c.format));
        ASSERT_TRUE(file);
        auto buffer = AudioBuffer::make(2, 65536);
        ASSERT_TRUE(buffer);
        // The table of channel pointers is remembered to show that read fills the buffer in place,
        // without allocating another.
        const float* const* planes = buffer->floatChannelData();
        AudioError error;
        int64_t total = 0;
        while (file->read(*buffer, 1000, error)) {
            total += buffer->frameLength();
            EXPECT_EQ(buffer->floatChannelData(), planes) << "the buffer is reused";
            // A short chunk is accepted only as the last one: 132300 frames come as 132 chunks of
            // 1000 and one of 300. The read after the loop must then find the end, so a short
            // chunk in mid-file fails the test.
            if (buffer->frameLength() < 1000) break;
        }
        EXPECT_FALSE(file->read(*buffer, 1000, error)) << c.format;
        EXPECT_EQ(error.code, 0) << c.format << ": the end of the file is code 0";
        // A read that returns false must also clear the length, or a caller could take the
        // previous chunk for new samples.
        EXPECT_EQ(buffer->frameLength(), 0);
        EXPECT_NEAR(total, file->length(), 2048) << c.format;
        // Every frame FFmpeg's own command decodes, and no other.
        auto reference = test::runProgram({"/usr/bin/ffmpeg", "-v", "quiet", "-nostdin", "-threads",
                                           "1", "-i", files->path(c.format), "-f", "f32le", "-"});
        // A frame is two 4-byte floats, so 132300 frames are 1058400 bytes of output.
        EXPECT_EQ(total, std::ssize(reference.out) / int64_t(2 * sizeof(float))) << c.format;
    }
}

TEST_F(AudioFileTest, SeeksLandOnTheSampleAReadFromTheStartGives) {
    for (const auto& c : FORMATS) {
        auto whole = openOrFail(files->path(c.format));
        ASSERT_TRUE(whole);
        Decoded reference = readRest(*whole);
        int64_t total = reference.frames();
        // Keeps the largest fixed target below, 100001, within the file, so that the iterator
        // arithmetic stays in range.
        ASSERT_GT(total, 100000) << c.format;
        // Inside the first pre-roll, on and beside frame boundaries, mid-file, near the end.
        for (int64_t target : {int64_t{1}, int64_t{1151}, int64_t{1152}, int64_t{36865},
                               int64_t{40000}, int64_t{66150}, int64_t{100001}, total - 3000}) {
            // A new file for each target, so no decoder state from an earlier seek can hide a
            // wrong landing. Of the targets, 1152 is one MP3 frame, 36865 is one past 36864 (32
            // MP3 frames or 36 blocks of 1024), and 66150 is half of 132300.
            auto file = openOrFail(files->path(c.format));
            ASSERT_TRUE(file);
            file->setFramePosition(target);
            ASSERT_EQ(file->framePosition(), target) << c.format;
            // Read in chunks of 4096 where the reference used 65536, so the samples must not
            // depend on the chunk size either.
            Decoded rest = readRest(*file, 4096);
            EXPECT_EQ(rest.last.code, 0) << c.format << ": " << rest.last.message;
            ASSERT_EQ(rest.frames(), total - target) << c.format << " from " << target;
            for (size_t ch = 0; ch < 2; ++ch) {
                std::vector<float> expected(reference.channels[ch].begin() + target,
                                            reference.channels[ch].end());
                // Compared for exact equality: a decoder that restarts without enough preceding
                // data gives samples that are close but not the same.
                ASSERT_EQ(rest.channels[ch], expected) << c.format << " from " << target;
            }
        }
    }
}

TEST_F(AudioFileTest, SeekPastTheEndDoesNotTake) {
    for (const auto& c : FORMATS) {
        auto file = openOrFail(files->path(c.format));
        ASSERT_TRUE(file);
        // Ten seconds past the stated length, far more than the 2048 frames by which that length
        // may be off.
        int64_t target = file->length() + 10 * NoiseFiles::RATE;
        file->setFramePosition(target);
        EXPECT_NE(file->framePosition(), target) << c.format;
    }
}

// Plain text, an empty file, a missing file and a real picture must each be refused with a
// non-zero code and a message. "missing.mp3" must not be created by another test, since the folder
// is shared by the suite.
TEST_F(AudioFileTest, FilesThatAreNotAudio) {
    auto& dir = files->folder();
    test::writeFile(dir / "text.mp3", "hello, this is not a sound\n");
    test::writeFile(dir / "empty.wav", "");
    auto made = test::runProgram({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                  "testsrc=size=32x32", "-frames:v", "1", dir / "pic.png"});
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char* name : {"text.mp3", "empty.wav", "missing.mp3", "pic.png"}) {
        AudioError error;
        EXPECT_FALSE(AudioFile::open(dir / name, error)) << name;
        EXPECT_NE(error.code, 0) << name;
        EXPECT_FALSE(error.message.empty()) << name;
    }
}

// A film without a sound track is no error, unlike the picture above: it opens with no channels
// and its first read reports a plain end, code 0.
TEST_F(AudioFileTest, VideoWithoutSoundOpensWithNoChannels) {
    std::string mp4 = files->folder() / "silent-film.mp4";
    auto made = test::runProgram({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                  "testsrc=size=32x32:duration=0.2", mp4});
    ASSERT_EQ(made.status, 0) << made.err;
    auto file = openOrFail(mp4);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->channelCount(), 0u);
    auto buffer = AudioBuffer::make(0, 16);
    ASSERT_TRUE(buffer);
    // With no channels there is no pointer table, so code that loops over channels must not touch
    // it first.
    EXPECT_EQ(buffer->floatChannelData(), nullptr);
    AudioError error;
    EXPECT_FALSE(file->read(*buffer, 16, error));
    EXPECT_EQ(error.code, 0);
}

TEST_F(AudioFileTest, FileCutShortFailsAfterItsFrames) {
    std::string mp3 = test::readFile(files->path("mp3"));
    std::string cut = files->folder() / "cut.mp3";
    // At a constant bit rate half the bytes hold about half the frames. The bounds of a third and
    // two thirds leave room for headers and for the frame that was cut.
    test::writeFile(cut, mp3.substr(0, mp3.size() / 2));
    auto file = openOrFail(cut);
    ASSERT_TRUE(file);
    Decoded rest = readRest(*file);
    EXPECT_NE(rest.last.code, 0) << "ending before the stated length is a failure";
    EXPECT_GT(rest.frames(), file->length() / 3);
    EXPECT_LT(rest.frames(), file->length() * 2 / 3);
}

// Zero capacity and too many channels give null. A new buffer has room for 100 frames but reports
// 0 until a read fills it.
TEST(AudioBuffer, Capacity) {
    EXPECT_FALSE(AudioBuffer::make(2, 0));
    EXPECT_FALSE(AudioBuffer::make(AUDIO_MAX_CHANNELS + 1, 16));
    auto buffer = AudioBuffer::make(3, 100);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->frameCapacity(), 100);
    EXPECT_EQ(buffer->frameLength(), 0);
}

}  // namespace
}  // namespace tw::platform
