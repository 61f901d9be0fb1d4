// Running the picture metadata commands on real files, and reading what they write with the
// desktop's own tools: exiftool for metadata, vipsheader for pixels.
#pragma once

#include <string>
#include <vector>

#include "support/helper_process.h"

namespace tw::test {

// Runs image-save with `request`; its one reply line (null, failing the test, when there was not
// exactly one).
Json imageSave(const Json& request, const RunOptions& options = {});
// Runs image-info on `path`.
Json imageInfo(const std::string& path);

// Standard output of /usr/bin/PROGRAM with `args`, which must succeed.
std::string peer(const std::string& program, const std::vector<std::string>& args);

// What exiftool reads in a file: tag names with their family-0 group ("EXIF:Make", "GPS:..." is
// "EXIF:GPSLatitude"), values as numbers where exiftool gives numbers (-n).
Json exiftool(const std::string& path);
// The same with family-1 groups ("IFD0:Make", "ExifIFD:ExposureTime", "GPS:GPSLatitude").
Json exiftoolGroups(const std::string& path);
// Writes tags with exiftool ("-Make=Canon", ...) in place.
void exiftoolWrite(const std::string& path, const std::vector<std::string>& assignments);

// What vipsheader says of one field of a picture.
std::string vipsField(const std::string& path, const std::string& field);

// A `width` x `height` picture (a colour gradient, so that encoders have work to do) written by
// vips to `path`, in the format of its suffix, with `options` appended as vips save options
// ("[Q=90]"). Colour profile: "p3" converts to Display P3 and embeds its profile.
void writePicture(const std::string& path, int width, int height, const std::string& options = "",
                  const std::string& profile = "");

// An animated GIF of `frames` frames of `width` x `height`, each a flat grey of its own.
void writeAnimatedGif(const std::string& path, int width, int height, int frames);

// The original of the tests: a 400 x 300 JPEG with a JFIF header, a Display P3 profile, GPS
// position, camera make and model, artist, exposure time, an IPTC caption, an XMP creator and
// orientation 6 (shown turned a quarter clockwise).
void writeCameraPhoto(const std::string& path);

// The tags exiftool reads in `file` whose names start with `group` + ":".
std::vector<std::string> tagsOf(const Json& file, const std::string& group);

}  // namespace tw::test
