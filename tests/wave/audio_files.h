// Audio files for the waveform tests, made when a test first asks for them: pink noise encoded
// with the real encoders (ffmpeg, lame, flac), and float WAV files written sample by sample.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/helper_process.h"

namespace tw::test {

// A few seconds of stereo pink noise at 44.1 kHz in one format: "wav", "mp3", "flac", "alac",
// "aac" (no noise substitution) or "aac-pns" (the encoder's default, with it).
class NoiseFiles {
  public:
    static constexpr int SECONDS = 3;
    static constexpr int RATE = 44100;
    const std::string& path(const std::string& format);
    TempDir& folder() { return dir_; }

  private:
    std::string make(const std::string& format);
    TempDir dir_;
    std::map<std::string, std::string> made_;
};

// Tests that share one set of noise files, made when a test of the suite first asks for them.
class NoiseFilesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { files = new NoiseFiles; }
    static void TearDownTestSuite() {
        delete files;
        files = nullptr;
    }
    static NoiseFiles* files;
};

// `bytes` with `length` bytes from `at` on replaced by noise of a fixed seed, as damage on a disk
// or in a download leaves them.
std::string withDamage(std::string bytes, size_t at, size_t length);

// Writes a 32-bit float WAV file of `channels` interleaved channels.
void writeFloatWav(const std::string& path, int channels, int rate,
                   const std::vector<float>& interleaved);

}  // namespace tw::test
