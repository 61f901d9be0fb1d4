// What an audio or video file's container states about it, read without decoding it whole: its
// playing time and the size its first video track is shown at. Modelled on a media asset with
// tracks; implemented on FFmpeg in media_linux.cpp.
#pragma once

#include <optional>
#include <string>

namespace tw::platform {

// The stated facts; each absent when the file does not state it.
struct MediaFacts {
    std::optional<double> duration;  // seconds
    // The first video track's natural size (pictures attached as cover art are no track) with the
    // track's display transform applied, as the affine transform of a size: a quarter turn swaps
    // the two, and either may come out negative.
    std::optional<double> displayWidth;
    std::optional<double> displayHeight;
};

// Reads the container of the regular file at `path`. Only local, self-contained media are read: a
// playlist or any format that would open further files or URLs is refused, and a pipe or device
// is never opened. Nothing when the file cannot be read as media.
std::optional<MediaFacts> readMediaFacts(const std::string& path);

}  // namespace tw::platform
