// Making recognition fixtures with the real helper and reading them back with other programs.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bytes_text.h"
#include "support/helper_process.h"

namespace tw::test::fixture {

// Runs ocr-fixture with `request`; the one reply line, or null when there was not exactly one.
// Strings may hold any bytes: those that are not UTF-8 travel as "\udcXX" escapes.
inline Json make(const Json& request, const RunOptions& extra = {}) {
    RunOptions options = extra;
    options.input = compactJsonText(request);
    auto run = runHelper({"ocr-fixture"}, options);
    EXPECT_EQ(run.status, 0);
    auto lines = run.json();
    EXPECT_EQ(lines.size(), 1u) << run.out << run.err;
    return lines.size() == 1 ? lines[0] : Json();
}

inline const Json OK = {{"ok", true}};

inline Json failure(const char* error) {
    return {{"ok", false}, {"error", error}};
}

// Runs a program found on PATH.
inline RunResult runPeer(std::vector<std::string> argv, const RunOptions& options = {}) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= folders.size();) {
        size_t end = std::min(folders.find(':', start), folders.size());
        std::string candidate = folders.substr(start, end - start) + "/" + argv[0];
        if (access(candidate.c_str(), X_OK) == 0) {
            argv[0] = candidate;
            break;
        }
        start = end + 1;
    }
    return runProgram(argv, options);
}

// Standard output of a program that must succeed, without its trailing line feed.
inline std::string peer(const std::vector<std::string>& argv) {
    auto run = runPeer(argv);
    EXPECT_EQ(run.status, 0) << argv[0] << ": " << run.err;
    std::string out = run.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// What vipsheader says of one field of a picture.
inline std::string header(const std::string& path, const std::string& field) {
    return peer({"vipsheader", "-f", field, path});
}

// Pages (or frames) in a picture file as vips counts them.
inline int pageCount(const std::string& path) {
    auto run = runPeer({"vipsheader", "-f", "n-pages", path});
    return run.status == 0 ? std::stoi(run.out) : 1;  // formats of one picture do not say
}

// The EXIF orientation tag as exiftool reads it (a number), empty when there is none.
inline std::string exifOrientation(const std::string& path) {
    return peer({"exiftool", "-s3", "-n", "-Orientation", path});
}

// The box of everything that is not white paper, as vips find_trim gives it.
struct Ink {
    int left = 0, top = 0, width = 0, height = 0;
    int bottom() const { return top + height; }
};

inline Ink ink(const std::string& path) {
    std::string out = peer({"vips", "find_trim", path, "--background", "255", "--threshold", "60"});
    Ink box;
    std::sscanf(out.c_str(), "%d %d %d %d", &box.left, &box.top, &box.width, &box.height);
    return box;
}

// Mean and largest absolute difference of two pictures of the same size, as vips computes it.
struct Difference {
    double mean = 0;
    double largest = 0;
};

inline Difference difference(const std::string& a, const std::string& b, const TempDir& scratch) {
    std::string diff = scratch / "difference.v", magnitude = scratch / "magnitude.v";
    peer({"vips", "subtract", a, b, diff});
    peer({"vips", "abs", diff, magnitude});
    return {std::stod(peer({"vips", "avg", magnitude})),
            std::stod(peer({"vips", "max", magnitude}))};
}

// A JSON array of the given values (braces alone may make an object or a copy instead).
using List = std::vector<Json>;

// A page of lines with only text (defaults for everything else).
inline Json page(const std::vector<std::string>& texts) {
    List lines;
    for (const auto& text : texts)
        lines.push_back({{"text", text}});
    return {{"lines", lines}};
}

}  // namespace tw::test::fixture
