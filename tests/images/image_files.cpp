/*
 * Runs the helper program on pictures, and makes and reads those pictures with command line tools,
 * so that tests can set one against the other. The tool calls go through one function that fails
 * the test when a tool exits with an error; the animated GIF is instead built inside the process.
 * Failed EXPECT checks do not stop the caller, which then gets a null, an empty object or whatever
 * was printed.
 */
#include "image_files.h"

#include <gtest/gtest.h>

#include <vips/vips8>

namespace tw::test {

Json imageSave(const Json& request, const RunOptions& extra) {
    RunOptions options = extra;
    options.input = request.dump();
    auto run = runHelper({"image-save"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    auto lines = run.json();
    EXPECT_EQ(lines.size(), 1u) << run.out << run.err;
    return lines.size() == 1 ? lines[0] : Json();
}

Json imageInfo(const std::string& path) {
    RunOptions options;
    options.input = Json({{"path", path}}).dump();
    auto run = runHelper({"image-info"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    auto lines = run.json();
    EXPECT_EQ(lines.size(), 1u) << run.out << run.err;
    return lines.size() == 1 ? lines[0] : Json();
}

std::string peer(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = runProgram(argv);
    EXPECT_EQ(run.status, 0) << program << ": " << run.err;
    return run.out;
}

namespace {

Json exiftoolWith(const std::string& path, const std::string& groups) {
    // Parsing with exceptions off turns bad output into a value that is no array, so it fails the
    // check below instead of throwing.
    Json files = Json::parse(peer("exiftool", {"-j", "-n", groups, "-a", "-u", "--File:all",
                                               "--ExifTool:all", "--Composite:all", path}),
                             nullptr, false);
    EXPECT_TRUE(files.is_array() && files.size() == 1) << path;
    if (!files.is_array() || files.size() != 1) return Json::object();
    files[0].erase("SourceFile");
    return files[0];
}

}  // namespace

Json exiftool(const std::string& path) {
    return exiftoolWith(path, "-G0");
}

Json exiftoolGroups(const std::string& path) {
    return exiftoolWith(path, "-G1");
}

void exiftoolWrite(const std::string& path, const std::vector<std::string>& assignments) {
    // -overwrite_original leaves no backup copy in the folder; -m lets minor errors pass.
    std::vector<std::string> args = {"-q", "-overwrite_original", "-m"};
    args.insert(args.end(), assignments.begin(), assignments.end());
    args.push_back(path);
    peer("exiftool", args);
}

std::string vipsField(const std::string& path, const std::string& field) {
    std::string out = peer("vipsheader", {"-f", field, path});
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

void writePicture(const std::string& path, int width, int height, const std::string& options,
                  const std::string& profile) {
    // `path` must contain a slash. The two working files stay in the folder, and tests that list
    // it expect them there.
    std::string folder = path.substr(0, path.rfind('/'));
    std::string xyz = folder + "/.xyz.v", rgb = folder + "/.rgb.v";
    peer("vips", {"xyz", xyz, std::to_string(width), std::to_string(height)});
    // Red across, green down, blue from both.
    peer("vips", {"bandjoin_const", xyz, rgb, "0"});
    // The steps alternate between the two files so that none reads the file it writes. Scaling by
    // 255 / width takes column 399 of 400 to about 254.4, which still fits a byte.
    peer("vips", {"linear", rgb, xyz,
                  std::to_string(255.0 / width) + " " + std::to_string(255.0 / height) + " 0.5",
                  "0", "--uchar"});
    peer("vips", {"copy", xyz, rgb, "--interpretation", "srgb"});
    if (profile.empty()) {
        peer("vips", {"copy", rgb, path + options});
    } else {
        peer("vips", {"icc_export", rgb, path + options, "--output-profile", profile});
    }
}

void writeAnimatedGif(const std::string& path, int width, int height, int frames) {
    // Static, so the library is started once per process however often this runs.
    static const bool started = VIPS_INIT("images-test") == 0;
    ASSERT_TRUE(started);
    std::vector<vips::VImage> pages;
    for (int i = 0; i < frames; ++i) {
        pages.push_back(
            vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3)) + (60 * i));
    }
    // Adding to an image gives floats, hence the cast. Three frames of 10 rows, with greys 0, 60
    // and 120, become one column of 30 rows.
    vips::VImage all = vips::VImage::arrayjoin(pages, vips::VImage::option()->set("across", 1))
                           .cast(VIPS_FORMAT_UCHAR);
    all = all.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // The page height tells the saver where to cut the column into frames: 30 rows at 10 make
    // three.
    all.set(VIPS_META_PAGE_HEIGHT, height);
    all.gifsave(path.c_str());
}

void writeCameraPhoto(const std::string& path) {
    writePicture(path, 400, 300, "[Q=90]", "p3");
    exiftoolWrite(path,
                  {"-JFIF:XResolution=300", "-JFIF:YResolution=300", "-JFIF:ResolutionUnit=inches",
                   "-GPSLatitude=48.8566", "-GPSLatitudeRef=N", "-GPSLongitude=2.3522",
                   "-GPSLongitudeRef=E", "-Make=Canon", "-Model=Canon EOS 5D", "-Artist=Jane Doe",
                   "-ExposureTime=1/250", "-IPTC:Caption-Abstract=Lunch by the river",
                   "-XMP-dc:Creator=Jane Doe", "-Orientation#=6"});
}

std::vector<std::string> tagsOf(const Json& file, const std::string& group) {
    std::vector<std::string> tags;
    for (const auto& [key, value] : file.items()) {
        // The colon keeps a group from matching a longer group name that starts with it.
        if (key.starts_with(group + ":")) tags.push_back(key);
    }
    return tags;
}

}  // namespace tw::test
