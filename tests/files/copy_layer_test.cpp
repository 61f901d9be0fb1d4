// The copy layer's parts that the cloud downloads use: a copy of the data alone, and the
// metadata of one item carried onto another, each part on its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/copyfile/copyfile.h"
#include "support/helper_process.h"

namespace tw::test {
namespace {

using platform::copyMetadataOnto;
using platform::CopyStatus;
using platform::FileCopier;
using platform::MetadataParts;

// Asks for the attribute of a link itself, not of its target. A missing attribute gives "", the
// same as an empty one.
std::string attribute(const std::string& path, const char* name) {
    char value[64];
    ssize_t length = lgetxattr(path.c_str(), name, value, sizeof value);
    return length < 0 ? std::string() : std::string(value, static_cast<size_t>(length));
}

struct stat statusOf(const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// A file with a mode, times and an attribute that no new file has.
std::string makeMarkedFile(const TempDir& dir) {
    std::string path = dir / "marked";
    writeFile(path, "content");
    EXPECT_EQ(lsetxattr(path.c_str(), "user.mark", "m", 1, 0), 0);
    EXPECT_EQ(chmod(path.c_str(), 0754), 0);
    // Access time first, then modification time. They are set after the content is written, which
    // would change them, and the odd nanoseconds reveal a copy that keeps whole seconds only.
    const struct timespec times[2] = {{1000000000, 5}, {1100000000, 7}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    return path;
}

TEST(CopyLayer, DataAloneTakesNothingElseOfItsOriginal) {
    TempDir dir;
    std::string from = makeMarkedFile(dir), to = dir / "copy";
    FileCopier copier({.clone = false, .readAhead = false, .metadata = false});
    int64_t reported = 0;
    int error = copier.copyItem(from, to, [&](const CopyStatus& status) {
        // Keeps the last count reported for the data, which has to end at 7, the length of
        // "content".
        if (status.stage == platform::CopyStage::FileData) reported = status.bytes;
        return true;
    });
    ASSERT_EQ(error, 0);
    EXPECT_EQ(readFile(to), "content");
    EXPECT_EQ(reported, 7);
    EXPECT_EQ(attribute(to, "user.mark"), "");
    struct stat st = statusOf(to);
    // The mask can only be read by setting it, so the old one is put back at once. With a mask of
    // 022 the mode expected below is 0600, not the original's 0754.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 07777, 0600 & ~mask) << "a data-only copy is its copier's alone";
    EXPECT_NE(st.st_mtim.tv_sec, statusOf(from).st_mtim.tv_sec);
}

TEST(CopyLayer, MetadataOntoCarriesEachPartAlone) {
    struct Case {
        MetadataParts parts;
        bool attributes, status;
    };
    // The two flags after the parts repeat what should arrive, so each row checks both what is
    // carried and what is left alone.
    for (Case c : {Case{{.attributes = true, .status = false}, true, false},
                   Case{{.attributes = false, .status = true}, false, true},
                   Case{{.attributes = true, .status = true}, true, true}}) {
        SCOPED_TRACE(std::to_string(c.attributes) + std::to_string(c.status));
        TempDir dir;
        std::string from = makeMarkedFile(dir), to = dir / "other";
        writeFile(to, "other");
        // Differs from the original's 0754, so a mode that was not carried over can be seen.
        ASSERT_EQ(chmod(to.c_str(), 0600), 0);
        ASSERT_EQ(copyMetadataOnto(from, to, c.parts), 0);
        EXPECT_EQ(attribute(to, "user.mark"), c.attributes ? "m" : "");
        struct stat st = statusOf(to), original = statusOf(from);
        EXPECT_EQ(st.st_mode & 07777, c.status ? 0754u : 0600u);
        // Seconds and nanoseconds must both match when the status is carried, and must not both
        // match when it is not.
        EXPECT_EQ(st.st_mtim.tv_sec == original.st_mtim.tv_sec &&
                      st.st_mtim.tv_nsec == original.st_mtim.tv_nsec,
                  c.status);
        EXPECT_EQ(readFile(to), "other");
    }
}

TEST(CopyLayer, MetadataOntoNeverFollowsAFinalLink) {
    TempDir dir;
    std::string from = makeMarkedFile(dir), target = dir / "target", link = dir / "link";
    writeFile(target, "target");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // ELOOP is what Linux gives for opening a link with O_NOFOLLOW. The checks after it show that
    // the refusal came before anything was changed, on the target or on the link.
    EXPECT_EQ(copyMetadataOnto(from, link, {.attributes = true, .status = true}), ELOOP);
    EXPECT_EQ(statusOf(target).st_mode & 07777, 0600u);
    EXPECT_EQ(attribute(target, "user.mark"), "");
    EXPECT_TRUE(S_ISLNK(statusOf(link).st_mode));
}

TEST(CopyLayer, MetadataOntoAMissingItemIsItsError) {
    TempDir dir;
    std::string from = makeMarkedFile(dir);
    // Covers a missing destination, a missing source and a missing parent folder. The three must
    // give the same plain error and not create anything in place of the missing item.
    EXPECT_EQ(copyMetadataOnto(from, dir / "missing", {}), ENOENT);
    EXPECT_EQ(copyMetadataOnto(dir / "missing", from, {}), ENOENT);
    EXPECT_EQ(copyMetadataOnto(from, dir / "no-folder/x", {}), ENOENT);
}

}  // namespace
}  // namespace tw::test
