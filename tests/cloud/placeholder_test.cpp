// The cloud layer's view of single files, on real files made the way the README tells a user to
// make placeholders (truncate and setfattr).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "cloud_files.h"
#include "platform/cloud/cloud.h"
#include "support/helper_process.h"

namespace tw::test {
namespace {

using platform::isCloudOnly;

TEST(Placeholder, CloudOnlyIsARegularFileCarryingTheAttribute) {
    TempDir dir;
    makePlaceholder(dir / "placeholder", 1 << 20, "/elsewhere");
    makePlaceholder(dir / "empty-source", 10, "");
    writeFile(dir / "local", "data");
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    setSource(dir / "folder", "/elsewhere");
    ASSERT_EQ(symlink("placeholder", (dir / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);

    struct Case {
        const char* name;
        bool followLinks;
        bool cloudOnly;
    };
    const Case cases[] = {
        {"placeholder", false, true}, {"empty-source", false, true}, {"local", false, false},
        {"folder", false, false},     {"link", false, false},        {"link", true, true},
        {"fifo", false, false},       {"missing", false, false},     {"missing", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.followLinks ? " followed" : ""));
        EXPECT_EQ(isCloudOnly(dir / c.name, c.followLinks), c.cloudOnly);
    }
}

TEST(Placeholder, StatedSizeAndCapacity) {
    TempDir dir;
    makePlaceholder(dir / "p", 123456789, "/elsewhere");
    EXPECT_EQ(platform::statedSize(dir / "p"), 123456789);
    EXPECT_EQ(platform::statedSize(dir / "missing"), 0);

    // The capacity for unprivileged users, as `stat -f` counts it: available blocks times the
    // fundamental block size.
    RunResult df = runProgram({"/usr/bin/stat", "-f", "-c", "%a %S", dir.path()});
    ASSERT_EQ(df.status, 0) << df.err;
    int64_t blocks = 0, blockSize = 0;
    ASSERT_EQ(sscanf(df.out.c_str(), "%ld %ld", &blocks, &blockSize), 2);
    auto capacity = platform::availableCapacityFor(dir / "p");
    ASSERT_TRUE(capacity);
    // Other processes write to the same disk meanwhile: within a few megabytes.
    EXPECT_NEAR(static_cast<double>(*capacity), static_cast<double>(blocks * blockSize), 64e6);
    EXPECT_FALSE(platform::availableCapacityFor(dir / "no-folder/p"));
}

TEST(Placeholder, FirstByteReadNeverBlocksNorOpensDevices) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: a plain open would block
    writeFile(dir / "file", "x");
    EXPECT_EQ(platform::readFirstByte(dir / "fifo"), std::nullopt);
    EXPECT_EQ(platform::readFirstByte("/dev/zero"), std::nullopt);
    EXPECT_EQ(platform::readFirstByte(dir / "file"), std::nullopt);
    EXPECT_EQ(platform::readFirstByte(dir / "missing"), ENOENT);
    EXPECT_EQ(platform::readFirstByte(dir.path()), std::nullopt);  // a folder is no file
}

}  // namespace
}  // namespace tw::test
