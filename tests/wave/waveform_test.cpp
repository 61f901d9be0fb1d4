// The waveform command, end to end on real files, and its parallel reader against one pass.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "audio_files.h"
#include "wave/waveform.h"

namespace tw::test {
namespace {

using Env = std::map<std::string, std::string>;

// A run with none of the settings inherited from the test's own environment.
RunResult waveform(const std::vector<std::string>& args, const Env& env = {}) {
    // The arguments follow the command name in the order given, so a test passes just what comes
    // after "waveform", and an empty list makes a run that names no file.
    std::vector<std::string> all = {"waveform"};
    all.insert(all.end(), args.begin(), args.end());
    RunOptions options{.env = env,
                       .unsetEnv = {"TAMBERWICK_WAVE_PARTS", "TAMBERWICK_WAVE_PARTS_FROM",
                                    "TAMBERWICK_HELPER_DEBUG"}};
    // A name the test sets is taken off the unset list, so the run is never asked to set and unset
    // the same variable. With inParts, only TAMBERWICK_HELPER_DEBUG stays on the list.
    for (const auto& [name, value] : env) {
        std::erase(options.unsetEnv, name);
    }
    return runHelper(all, options);
}

// The one reply line of a run that must end normally and say nothing on standard error.
Json reply(const RunResult& run) {
    // These are EXPECT checks because ASSERT returns without a value and so cannot be used in a
    // function that returns one. A failed check is recorded and the test goes on, with a null Json
    // if nothing was printed.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    auto lines = run.json();
    EXPECT_EQ(lines.size(), 1u) << run.out;
    return lines.empty() ? Json() : lines[0];
}

// Both settings are needed: the default threshold would keep the short test files in one pass, and
// lowering it to 1 lets the part count take effect. inParts(1) gives the one-pass run that the
// others are held against.
Env inParts(int64_t parts) {
    return {{"TAMBERWICK_WAVE_PARTS_FROM", "1"}, {"TAMBERWICK_WAVE_PARTS", std::to_string(parts)}};
}

class WaveformTest : public NoiseFilesTest {};

// Compares two complete runs of the command through their JSON. 4000 buckets is the most the
// command gives, so a frame placed wrongly by a part has the best chance of showing.
TEST_F(WaveformTest, PartsGiveTheOnePassPeaksSampleForSample) {
    for (const char* format : {"mp3", "flac", "alac", "aac"}) {
        const std::string& path = files->path(format);
        Json one = reply(waveform({path, "--buckets", "4000"}, inParts(1)));
        Json two = reply(waveform({path, "--buckets", "4000"}, inParts(2)));
        ASSERT_EQ(one["ok"], true) << format << one;
        // The part counts are what give the comparison its meaning: had the second run fallen back
        // to one pass, equal peaks would prove nothing.
        EXPECT_EQ(one["parts"], 1) << format;
        EXPECT_EQ(two["parts"], 2) << format;
        EXPECT_EQ(two["frames"], one["frames"]) << format;
        EXPECT_EQ(two["peaks"], one["peaks"]) << format;
        EXPECT_EQ(one["peaks"].size(), 4000u);
        EXPECT_EQ(one["channels"], 2);
        EXPECT_EQ(one["rate"], 44100.0);
        EXPECT_TRUE(one["ms"].is_number_integer());
        EXPECT_FALSE(one.contains("partial"));
    }
}

// Stricter than comparing replies: this looks at the fine bins before they are folded into buckets
// and rounded to ten-thousandths, where a small difference between two floats could vanish.
TEST_F(WaveformTest, MergedPartsEqualOnePassBinForBin) {
    for (const char* format : {"mp3", "flac", "alac", "aac"}) {
        const std::string& path = files->path(format);
        platform::AudioError error;
        auto file = platform::AudioFile::open(path, error);
        ASSERT_TRUE(file) << error.message;
        constexpr int64_t BUCKETS = 4000;
        // The bin width comes from the file's stated length, as in the parallel reader, which the
        // check on merged->per confirms. With different widths the bins would cover different
        // frames and could not be compared one by one.
        int64_t per = widthForEstimate(file->length(), BUCKETS);
        WavePeaks onePass = WavePeaks::withWidth(per, BUCKETS);
        // A result that tests false means the read succeeded, so the one-pass peaks are complete
        // before anything is compared with them.
        ASSERT_FALSE(waveRead(*file, onePass, std::nullopt)) << format;
        onePass.result(BUCKETS, 0);  // closes the last bin, as the merge does
        // Each part count puts the joins at different frames, so a bin shared by two neighbouring
        // parts is tried in several places.
        for (int64_t parts : {2, 3, 4}) {
            auto merged = waveInParts(path, file->length(), BUCKETS, parts);
            ASSERT_TRUE(merged) << format << " in " << parts;
            EXPECT_EQ(merged->per, per);
            EXPECT_EQ(merged->frames, onePass.frames) << format << " in " << parts;
            EXPECT_EQ(merged->fine, onePass.fine) << format << " in " << parts;
        }
    }
}

// An empty result from waveInParts means that parts do not apply. The count must be at least 2 and
// at most WAVE_MAX_PARTS, and the length must leave frames for each part: 1 frame over 2 parts
// leaves 0.
TEST_F(WaveformTest, PartsAreNotUsedWhereTheyCannotHelp) {
    const std::string& mp3 = files->path("mp3");
    int64_t length = 0;
    {
        // The file is opened here just to learn its length and goes out of scope with the block,
        // since waveInParts takes the path.
        platform::AudioError error;
        auto file = platform::AudioFile::open(mp3, error);
        ASSERT_TRUE(file);
        length = file->length();
    }
    EXPECT_FALSE(waveInParts(mp3, length, 400, 1));
    EXPECT_FALSE(waveInParts(mp3, length, 400, 0));
    EXPECT_FALSE(waveInParts(mp3, length, 400, -2));
    EXPECT_FALSE(waveInParts(mp3, length, 400, WAVE_MAX_PARTS + 1));
    EXPECT_FALSE(waveInParts(mp3, 1, 400, 2)) << "parts of no frames";
    // A PCM file is read in one pass whatever the settings.
    Json wav = reply(waveform({files->path("wav")}, inParts(2)));
    EXPECT_EQ(wav["parts"], 1);
    EXPECT_EQ(wav["ok"], true);
}

TEST_F(WaveformTest, NoiseSubstitutedAacDecodesInPartsCloseToOnePass) {
    // The decoder seeds its noise generator once per decoder, so noise-filled bands differ between
    // parts and one pass; the envelope stays close.
    const std::string& path = files->path("aac-pns");
    Json one = reply(waveform({path}, inParts(1)));
    Json two = reply(waveform({path}, inParts(2)));
    EXPECT_EQ(two["parts"], 2);
    // Only the sample values may differ. The frame count must still match exactly, or the parts
    // would be joined at the wrong place.
    EXPECT_EQ(two["frames"], one["frames"]);
    // Must stop here on a mismatch, because the loop indexes both lists by the length of the
    // first.
    ASSERT_EQ(two["peaks"].size(), one["peaks"].size());
    for (size_t i = 0; i < one["peaks"].size(); ++i) {
        // Peaks are in ten-thousandths of full scale, so 1000 allows a difference of 0.1.
        EXPECT_NEAR(two["peaks"][i].get<int>(), one["peaks"][i].get<int>(), 1000) << i;
    }
}

// Parts are used only if both settings read as whole numbers and the count is usable. Otherwise
// the run quietly takes one pass, and reply() checks that it prints no complaint.
TEST_F(WaveformTest, SettingsReadStrictly) {
    const std::string& mp3 = files->path("mp3");
    struct Case {
        const char* parts;
        const char* from;
        int expected;
    };
    // The rows fail in different ways. " 2" and "2x" are not integers under the strict reading,
    // and twenty nines overflow 64 bits. "0", "-3" and "100000" read well but are turned down as
    // counts. In the later rows the count is good, but an unreadable threshold leaves the default
    // of ten minutes, which the file does not reach.
    const std::vector<Case> cases = {
        {"2", "1", 2},
        {"+2", "+1", 2},
        {" 2", "1", 1},
        {"2x", "1", 1},
        {"99999999999999999999", "1", 1},
        {"0", "1", 1},
        {"-3", "1", 1},
        {"1", "1", 1},
        {"100000", "1", 1},
        {"2", " 1", 1},
        {"2", "1x", 1},
        {"2", "99999999999999999999", 1},
        {"2", "", 1},
        {"2", "abc", 1},
    };
    for (const auto& c : cases) {
        Json out = reply(waveform(
            {mp3}, {{"TAMBERWICK_WAVE_PARTS", c.parts}, {"TAMBERWICK_WAVE_PARTS_FROM", c.from}}));
        EXPECT_EQ(out["ok"], true);
        EXPECT_EQ(out["parts"], c.expected) << '"' << c.parts << "\" from \"" << c.from << '"';
    }
    EXPECT_EQ(reply(waveform({mp3}))["parts"], 1) << "the default threshold is ten minutes";
}

// A count that reads as an integer is clamped to 1 through 4000; one that is missing or does not
// read gives the default of 400.
TEST_F(WaveformTest, BucketCounts) {
    const std::string& flac = files->path("flac");
    struct Case {
        std::vector<std::string> args;
        size_t expected;
    };
    // Reading comes before clamping: "-9223372036854775808" still fits 64 bits and is clamped to
    // 1, while "99999999999999999999" does not fit and gives 400. In the row with "--buckets"
    // twice, the second is taken as the value of the first, so the 9 is not used. An unknown
    // option is passed over.
    const std::vector<Case> cases = {
        {{flac}, 400},
        {{flac, "--buckets", "7"}, 7},
        {{flac, "--buckets", "0"}, 1},
        {{flac, "--buckets", "-5"}, 1},
        {{flac, "--buckets", "10000"}, 4000},
        {{flac, "--buckets", "abc"}, 400},
        {{flac, "--buckets", " 7"}, 400},
        {{flac, "--buckets", "+7"}, 7},
        {{flac, "--buckets"}, 400},
        {{flac, "--buckets", "--buckets", "9"}, 400},
        {{flac, "--buckets", "99999999999999999999"}, 400},
        {{flac, "--buckets", "-9223372036854775808"}, 1},
        {{flac, "--other", "--buckets", "3"}, 3},
    };
    for (const auto& c : cases) {
        Json out = reply(waveform(c.args));
        EXPECT_EQ(out["peaks"].size(), c.expected) << testing::PrintToString(c.args);
    }
}

TEST_F(WaveformTest, LevelsInTenThousandths) {
    struct Case {
        const char* name;
        float level;
        int64_t expected;
    };
    // Levels above full scale are kept, not clipped to 10000. 0.03125 is a power of two and so
    // exact in a float; times 10000 it is exactly 312.5, a true tie, which gives 313. Infinity
    // becomes the largest 32-bit signed integer, and a file of nothing but NaN counts as silence.
    const std::vector<Case> cases = {
        {"full scale", 1.0f, 10000},
        {"half scale", 0.5f, 5000},
        {"beyond full scale", 1.5f, 15000},
        {"rounding half away from zero", 0.03125f, 313},
        {"silence", 0.0f, 0},
        {"infinite sample", std::numeric_limits<float>::infinity(), 2147483647},
        {"NaN sample", std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        // Mono, the level reached with alternating signs within every bucket.
        std::vector<float> samples(4410);
        // The full level occurs only as a negative sample, so a peak taken without the absolute
        // value would come out at a quarter. 4410 samples over 50 buckets is about 88 each, and 88
        // samples in a row hold at least 12 of the multiples of 7, so no bucket misses the level.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = i % 7 == 0 ? -c.level : c.level / 4;
        std::string path = files->folder() / "level.wav";
        writeFloatWav(path, 1, 44100, samples);
        Json out = reply(waveform({path, "--buckets", "50"}));
        ASSERT_EQ(out["ok"], true) << c.name;
        EXPECT_EQ(out["channels"], 1);
        EXPECT_EQ(out["frames"], 4410);
        EXPECT_EQ(out["peaks"], Json(std::vector<int64_t>(50, c.expected))) << c.name;
    }
}

// A refusal is an ordinary answer: reply() still demands exit status 0, one line and nothing on
// standard error, and the failure is told in the JSON alone.
TEST_F(WaveformTest, Refusals) {
    auto& dir = files->folder();
    writeFile(dir / "empty.mp3", "");
    writeFile(dir / "text.mp3", "This is a letter, not a song.\n");
    mkdir((dir / "folder.mp3").c_str(), 0755);
    // Nobody writes to this pipe, so a plain blocking open for reading would wait forever. The
    // command has to see that it is not a regular file without waiting on it.
    mkfifo((dir / "pipe.mp3").c_str(), 0644);
    std::string png = dir / "picture.png";
    std::string film = dir / "silent-film.mp4";
    // FFmpeg's test pattern gives a still picture and a short film, neither with an audio stream.
    // The film is a proper media file, so its refusal has to come from finding no sound in it.
    for (const auto& argv : std::vector<std::vector<std::string>>{
             {"-f", "lavfi", "-i", "testsrc=size=32x32", "-frames:v", "1", png},
             {"-f", "lavfi", "-i", "testsrc=size=32x32:duration=0.2", film}}) {
        std::vector<std::string> all = {"/usr/bin/ffmpeg", "-v", "error", "-nostdin"};
        all.insert(all.end(), argv.begin(), argv.end());
        auto made = runProgram(all);
        ASSERT_EQ(made.status, 0) << made.err;
    }
    // Lists that name other files (here a song beside them): the command reads the named file
    // alone.
    writeFile(dir / "song.mp3", readFile(files->path("mp3")));
    writeFile(dir / "list.mp3", "ffconcat version 1.0\nfile song.mp3\nfile song.mp3\n");
    writeFile(dir / "list.m3u8",
              "#EXTM3U\n#EXT-X-TARGETDURATION:5\n#EXTINF:3,\nsong.mp3\n"
              "#EXT-X-ENDLIST\n");
    struct Case {
        std::vector<std::string> args;
        std::string error, message;  // an empty message: any text
    };
    // "missing" is for a path that leads to nothing, including one that goes through a regular
    // file as if it were a folder. "unreadable" is for what exists but gives no sound, and for no
    // path at all. The web address gets the answer of a file that does not exist, which shows that
    // it is taken as a plain path and not fetched.
    const std::vector<Case> cases = {
        {{}, "unreadable", "No file named."},
        {{dir / "nothing-here.mp3"}, "missing", "No such file or directory"},
        {{dir / "text.mp3" + "/inside"}, "missing", "Not a directory"},
        {{dir / "folder.mp3"}, "unreadable", "Not a file."},
        {{dir / "pipe.mp3"}, "unreadable", "Not a file."},
        {{"/dev/null"}, "unreadable", "Not a file."},
        {{dir / "empty.mp3"}, "unreadable", ""},
        {{dir / "text.mp3"}, "unreadable", ""},
        {{png}, "unreadable", ""},
        {{film}, "unreadable", "No sound in the file."},
        {{dir / "list.mp3"}, "unreadable", ""},
        {{dir / "list.m3u8"}, "unreadable", ""},
        {{"http://localhost:1/a.mp3"}, "missing", "No such file or directory"},
    };
    for (const auto& c : cases) {
        Json out = reply(waveform(c.args));
        std::string name = c.args.empty() ? "no path" : c.args[0];
        EXPECT_EQ(out["ok"], false) << name;
        EXPECT_EQ(out["error"], c.error) << name;
        // Stops the test if the message is no string, since get<std::string>() below throws on any
        // other type.
        ASSERT_TRUE(out["message"].is_string()) << name;
        if (!c.message.empty()) {
            EXPECT_EQ(out["message"], c.message) << name;
        }
        EXPECT_FALSE(out["message"].get<std::string>().empty()) << name;
        // The reply holds ok, error and message and nothing else, so no half-filled peaks or
        // frames come with a refusal.
        EXPECT_EQ(out.size(), 3u) << name;
    }
}

// Stated frames and peaks of a damaged copy of the MP3: the first `keep` bytes, then `tail`.
Json damaged(NoiseFiles& files, const std::string& name, double keep, const std::string& tail,
             const Env& env) {
    std::string mp3 = readFile(files.path("mp3"));
    std::string path = files.folder() / name;
    // The cut is at a share of the bytes, rounded down, and takes no heed of where MP3 frames
    // begin, so the last one kept may be incomplete.
    writeFile(path, mp3.substr(0, static_cast<size_t>(mp3.size() * keep)) + tail);
    return reply(waveform({path, "--buckets", "100"}, env));
}

TEST_F(WaveformTest, DamagedFilesGiveThePeaksSoFar) {
    std::string garbage = withDamage(std::string(40000, '\0'), 0, 40000);
    struct Case {
        const char* name;
        double keep;
        std::string tail;
    };
    const std::vector<Case> cases = {
        {"cut.mp3", 0.5, ""},
        {"garbage.mp3", 0.5, garbage},
    };
    // Both files keep the first half of the MP3; one then ends and the other goes on with bytes
    // that are no MP3. Either way the command succeeds, marks the reply partial and keeps what it
    // decoded.
    for (const auto& c : cases) {
        Json one = damaged(*files, c.name, c.keep, c.tail, {});
        ASSERT_EQ(one["ok"], true) << c.name << one;
        EXPECT_EQ(one["partial"], true) << c.name;
        EXPECT_EQ(one["parts"], 1);
        int64_t frames = one["frames"];
        // The bounds are a third and two thirds of the full length, wide enough that half the
        // bytes need not hold exactly half the frames.
        EXPECT_GT(frames, NoiseFiles::SECONDS * NoiseFiles::RATE / 3) << c.name;
        EXPECT_LT(frames, NoiseFiles::SECONDS * NoiseFiles::RATE * 2 / 3) << c.name;
        const Json& peaks = one["peaks"];
        // The buckets stay laid out over the stated length and are not stretched over the decoded
        // half, so the first 30 have sound and the last 30 are zero. Those between are left
        // unchecked because the end of the sound falls among them.
        for (size_t i = 0; i < 30; ++i)
            EXPECT_GT(peaks[i], 0) << c.name << " bucket " << i;
        for (size_t i = 70; i < 100; ++i)
            EXPECT_EQ(peaks[i], 0) << c.name << " bucket " << i;
        // A part that fails sends the whole file back to one pass, without a word.
        Json parts = damaged(*files, c.name, c.keep, c.tail, inParts(2));
        EXPECT_EQ(parts["parts"], 1) << c.name;
        EXPECT_EQ(parts["peaks"], one["peaks"]) << c.name;
        EXPECT_EQ(parts["frames"], one["frames"]) << c.name;
        EXPECT_EQ(parts["partial"], true) << c.name;
    }
}

// The file as FFmpeg's own command decodes it with one thread, as the helper decodes: interleaved
// float samples. (With threads, ffmpeg loses two more frames after damaged FLAC, whose decoder
// then passes on frames it cannot place.)
std::vector<float> decodedByFfmpeg(const std::string& path) {
    auto run = runProgram({"/usr/bin/ffmpeg", "-v", "quiet", "-nostdin", "-threads", "1", "-i",
                           path, "-f", "f32le", "-"});
    EXPECT_EQ(run.status, 0);
    // The division drops an incomplete sample at the end. The bytes are then copied as they are,
    // which gives the right values where floats are little-endian in memory, as f32le is.
    std::vector<float> samples(run.out.size() / sizeof(float));
    std::memcpy(samples.data(), run.out.data(), samples.size() * sizeof(float));
    return samples;
}

// The peaks the command gives for `path` when its decoder delivers `interleaved`.
Json peaksOf(const std::string& path, const std::vector<float>& interleaved, int64_t buckets) {
    // The file is opened for its channel count and stated length, not to decode it. The length
    // sets the bin width, so these peaks can be compared with the command's bucket by bucket.
    platform::AudioError error;
    auto file = platform::AudioFile::open(path, error);
    EXPECT_TRUE(file) << error.message;
    if (!file) return Json();
    size_t channels = file->channelCount();
    WavePeaks peaks = WavePeaks::fromEstimate(file->length(), buckets);
    std::vector<std::vector<float>> planes(channels);
    // Sample i belongs to channel i % channels: in stereo, samples 0, 2, 4 go to the first plane
    // and 1, 3, 5 to the second.
    for (size_t i = 0; i < interleaved.size(); ++i)
        planes[i % channels].push_back(interleaved[i]);
    // The pointers are taken once the planes are full, because push_back can move a plane's
    // storage and leave an earlier pointer dangling.
    std::vector<const float*> pointers;
    for (const auto& plane : planes)
        pointers.push_back(plane.data());
    peaks.add(pointers, std::ssize(planes[0]));
    Json list = Json::array();
    // The buckets are spread over the frames actually added, not over the stated length. lround
    // rounds halves away from zero, matching the rounding LevelsInTenThousandths expects of the
    // command.
    for (float peak : peaks.result(buckets, peaks.frames))
        list.push_back(std::lround(double(peak) * 10000));
    return list;
}

TEST_F(WaveformTest, DamageInTheMiddleCostsOnlyTheDamagedFrames) {
    constexpr size_t DAMAGE = 4096;
    constexpr int64_t BUCKETS = 100;
    for (const char* format : {"mp3", "flac"}) {
        SCOPED_TRACE(format);
        std::string whole = readFile(files->path(format));
        std::string path = files->folder() / (std::string("damaged.") + format);
        writeFile(path, withDamage(whole, whole.size() / 2, DAMAGE));

        Json one = reply(waveform({path, "--buckets", std::to_string(BUCKETS)}));
        ASSERT_EQ(one["ok"], true) << one;
        // Unlike a cut file, this one has good data after the damage: the decoder skips the bad
        // stretch and reaches the end, so the reply is not partial.
        EXPECT_FALSE(one.contains("partial"));
        std::vector<float> reference = decodedByFfmpeg(path);
        // Two interleaved samples make one frame, as the noise files are stereo.
        double referenceFrames = double(reference.size()) / 2;
        EXPECT_NEAR(one["frames"].get<double>(), referenceFrames, referenceFrames * 0.001);
        EXPECT_LT(one["frames"].get<int64_t>(), NoiseFiles::SECONDS * NoiseFiles::RATE);

        // Outside the damage, every peak is what FFmpeg's decode of the same file gives.
        Json expected = peaksOf(path, reference, BUCKETS);
        ASSERT_EQ(one["peaks"].size(), expected.size());
        // The damaged bytes are turned into a range of buckets with two spare on each side,
        // because place in the file and place in time agree only roughly. For a file of 409600
        // bytes, 4096 is one hundredth, so the range is 48 to 53.
        auto damageFrom = int64_t(BUCKETS * 0.5) - 2;
        auto damageTo = int64_t(BUCKETS * (0.5 + double(DAMAGE) / double(whole.size()))) + 2;
        for (int64_t i = 0; i < BUCKETS; ++i) {
            if (i >= damageFrom && i <= damageTo) continue;
            // Lost frames move everything after them, so a match beyond the damage also shows that
            // the command lost as much sound there as FFmpeg did.
            EXPECT_EQ(one["peaks"][i], expected[i]) << "bucket " << i;
            EXPECT_GT(one["peaks"][i], 0) << "bucket " << i;
        }
        // Parts cannot place frames after skipped ones: the file is read in one pass instead.
        Json parts = reply(waveform({path, "--buckets", std::to_string(BUCKETS)}, inParts(2)));
        EXPECT_EQ(parts["parts"], 1);
        EXPECT_EQ(parts["peaks"], one["peaks"]);
    }
}

TEST_F(WaveformTest, AWavCutInHalfIsPartial) {
    std::string whole = readFile(files->path("wav"));
    std::string path = files->folder() / "half.wav";
    writeFile(path, whole.substr(0, whole.size() / 2));
    Json out = reply(waveform({path, "--buckets", "100"}));
    ASSERT_EQ(out["ok"], true) << out;
    EXPECT_EQ(out["partial"], true);
    // PCM frames all have the same size, so half the bytes hold half the frames. The allowance of
    // 100 covers the header, which takes a little of the half that is kept.
    EXPECT_NEAR(out["frames"].get<double>(), NoiseFiles::SECONDS * NoiseFiles::RATE / 2.0, 100);
    for (size_t i = 0; i < 45; ++i)
        EXPECT_GT(out["peaks"][i], 0) << "bucket " << i;
    // The header still states the full length, so the missing half shows as silence at the end.
    // The ten buckets around the cut are left out.
    for (size_t i = 55; i < 100; ++i)
        EXPECT_EQ(out["peaks"][i], 0) << "bucket " << i;
}

TEST_F(WaveformTest, FilesThatStateNoLengthAreNotTakenForCutOff) {
    // Written to a pipe: a WAV whose sizes say "unknown", and a variable-rate MP3 without the
    // header that states its frame count. The MP3 starts with a second of silence, coded at the
    // lowest bit rate, so a length guessed from its first frames and its size comes out far too
    // long.
    struct Case {
        const char* name;
        std::vector<std::string> output;
        int64_t frames;
    };
    constexpr int64_t FRAMES = NoiseFiles::SECONDS * NoiseFiles::RATE;
    // adelay puts 1000 milliseconds before both channels, which is why the MP3 is expected to have
    // one second more than the noise, RATE frames.
    const std::vector<Case> cases = {
        {"stream.wav", {"-f", "wav"}, FRAMES},
        {"guessed.mp3",
         {"-af", "adelay=1000|1000", "-c:a", "libmp3lame", "-q:a", "0", "-write_xing", "0", "-f",
          "mp3"},
         FRAMES + NoiseFiles::RATE},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-v", "error",
                                         "-nostdin",        "-i", files->path("wav")};
        argv.insert(argv.end(), c.output.begin(), c.output.end());
        // "-" sends the output to a pipe, where FFmpeg cannot go back to fill in the sizes once it
        // knows them.
        argv.push_back("-");
        auto made = runProgram(argv);
        ASSERT_EQ(made.status, 0) << made.err;
        std::string path = files->folder() / c.name;
        writeFile(path, made.out);
        Json out = reply(waveform({path, "--buckets", "10"}));
        ASSERT_EQ(out["ok"], true) << c.name << out;
        EXPECT_FALSE(out.contains("partial")) << c.name;
        EXPECT_NEAR(out["frames"].get<int64_t>(), c.frames, 4096) << c.name;  // no gapless trim
        // Sound in the last bucket shows that the buckets follow the frames really read. Spread
        // over a guessed length that is far too long, the sound would end early and leave this one
        // at zero.
        EXPECT_GT(out["peaks"][9], 0) << c.name;
    }
}

}  // namespace
}  // namespace tw::test
