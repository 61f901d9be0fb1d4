/*
 * Makes audio inputs for tests by running external encoders or by building the bytes in memory. A
 * request for a format goes through a cache to a maker, and the compressed formats are encoded
 * from the cached WAV, so they share one source signal. A failing encoder or an unknown format
 * name ends in an exception, which fails the test that asked. The damage and WAV helpers keep no
 * state between calls.
 */
#include "audio_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace tw::test {

namespace {

void run(const std::vector<std::string>& argv) {
    auto result = runProgram(argv);
    if (result.status != 0) {
        throw std::runtime_error("cannot make test audio with " + argv[0] + ": " + result.err);
    }
}

// Lowest byte first, as RIFF wants it whatever the host's byte order: 44100 (0xAC44) becomes 44 AC
// 00 00.
void put32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

void put16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value));
    out.push_back(static_cast<char>(value >> 8));
}

}  // namespace

// Null outside a running suite; the set-up and tear-down of the fixture own the object.
NoiseFiles* NoiseFilesTest::files = nullptr;

std::string withDamage(std::string bytes, size_t at, size_t length) {
    uint32_t state = 12345;
    // The range is clipped to the string, so damage reaching past the end doesn't lengthen it.
    for (size_t i = at; i < at + length && i < bytes.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

const std::string& NoiseFiles::path(const std::string& format) {
    auto found = made_.find(format);
    if (found != made_.end()) return found->second;
    // The right side runs first, so a throwing make leaves no empty entry behind. The returned
    // reference stays valid as more formats are added, since map nodes don't move.
    return made_[format] = make(format);
}

std::string NoiseFiles::make(const std::string& format) {
    const std::string ffmpeg[] = {"/usr/bin/ffmpeg", "-v", "error", "-y", "-nostdin"};
    if (format == "wav") {
        std::string out = dir_ / "noise.wav";
        // The fixed seed makes runs repeatable. Three seconds at 44100 Hz are 132300 frames; the
        // source is mono and "-ac 2" below makes it stereo.
        std::string noise = "anoisesrc=d=" + std::to_string(SECONDS) +
                            ":c=pink:r=" + std::to_string(RATE) + ":a=0.5:seed=7";
        std::vector<std::string> argv(std::begin(ffmpeg), std::end(ffmpeg));
        argv.insert(argv.end(), {"-f", "lavfi", "-i", noise, "-ac", "2", "-c:a", "pcm_s16le",
                                 "-fflags", "+bitexact", "-flags:a", "+bitexact", out});
        run(argv);
        return out;
    }
    // Re-enters path, which stops at the branch above, so the recursion is one level deep.
    const std::string& wav = path("wav");
    if (format == "mp3") {
        std::string out = dir_ / "noise.mp3";
        run({"/usr/bin/lame", "--quiet", "-b", "128", wav, out});
        return out;
    }
    if (format == "flac") {
        std::string out = dir_ / "noise.flac";
        run({"/usr/bin/flac", "--silent", "--force", wav, "-o", out});
        return out;
    }
    // Noise substitution lets a decoder fill noisy bands with generated values, so "aac" turns it
    // off for tests that compare samples exactly.
    std::map<std::string, std::vector<std::string>> codecs = {
        {"alac", {"-c:a", "alac"}},
        {"aac", {"-c:a", "aac", "-b:a", "128k", "-aac_pns", "0"}},
        {"aac-pns", {"-c:a", "aac", "-b:a", "128k"}},
    };
    auto codec = codecs.find(format);
    if (codec == codecs.end()) throw std::runtime_error("no test audio format " + format);
    std::string out = dir_ / ("noise-" + format + ".m4a");
    std::vector<std::string> argv(std::begin(ffmpeg), std::end(ffmpeg));
    argv.insert(argv.end(), {"-i", wav});
    argv.insert(argv.end(), codec->second.begin(), codec->second.end());
    argv.push_back(out);
    run(argv);
    return out;
}

void writeFloatWav(const std::string& path, int channels, int rate,
                   const std::vector<float>& interleaved) {
    auto dataBytes = static_cast<uint32_t>(interleaved.size() * sizeof(float));
    std::string out = "RIFF";
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for
    // the data chunk's header make 36.
    put32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 3);  // IEEE float
    put16(out, static_cast<uint16_t>(channels));
    put32(out, static_cast<uint32_t>(rate));
    // Bytes per second, then bytes per frame: stereo at 44100 Hz gives 352800 and 8.
    put32(out, static_cast<uint32_t>(rate * channels * 4));
    put16(out, static_cast<uint16_t>(channels * 4));
    put16(out, 32);
    out += "data";
    put32(out, dataBytes);
    size_t start = out.size();
    out.resize(start + dataBytes);
    std::memcpy(out.data() + start, interleaved.data(), dataBytes);
    writeFile(path, out);
}

}  // namespace tw::test
