// What a placeholder's attribute may name, and what rclone's log tells.
#include "platform/cloud/cloud_source.h"

#include <gtest/gtest.h>

namespace tw::platform {
namespace {

using Kind = CloudSource::Kind;

// Table tests for two parsers. parseCloudSource() turns the value of a placeholder's attribute
// into a kind, a location and sometimes a local path, or refuses it with a problem text;
// readRcloneLogLine() picks byte counts and errors out of rclone's output. Accepted rows are
// compared field by field, while refused rows look only for a fragment of the problem, so the
// wording around it can change without breaking them.
struct Accepted {
    std::string value;
    Kind kind;
    std::string location;
    // A row that leaves this out asserts that there is no local path. That includes the File rows,
    // whose location is itself a path.
    std::optional<std::string> localPath = std::nullopt;
};

TEST(CloudSource, AcceptedForms) {
    // A plain path is kept byte for byte, while a file URL is percent-decoded: %20 becomes a
    // space, %2F a slash and %ff a raw byte. An rclone value stays as written. Its parameters end
    // at the first colon outside quotes, so the one in "a:b" does not count, and a parameter may
    // lack a value, as in ":sftp,Host:x". For :local the rest is the local path:
    // ":local,host=x:/tmp/y" gives "/tmp/y".
    const Accepted cases[] = {
        {"/mnt/share/a b.pdf", Kind::File, "/mnt/share/a b.pdf"},
        {"/odd\xff\x01name", Kind::File, "/odd\xff\x01name"},
        {"file:///mnt/share/a%20b%2Fc.pdf", Kind::File, "/mnt/share/a b/c.pdf"},
        {"file://localhost/x", Kind::File, "/x"},
        {"file:///caf%C3%A9%ff", Kind::File, "/caf\xc3\xa9\xff"},
        {"drive:Documents/a.pdf", Kind::Rclone, "drive:Documents/a.pdf"},
        {"my remote.1+x@y:", Kind::Rclone, "my remote.1+x@y:"},
        {":local:/tmp/x", Kind::Rclone, ":local:/tmp/x", "/tmp/x"},
        {":local:relative/x", Kind::Rclone, ":local:relative/x", "relative/x"},
        {":local,host=x:/tmp/y", Kind::Rclone, ":local,host=x:/tmp/y", "/tmp/y"},
        {":sftp,host=example.org,user=me,port=2222:docs/a", Kind::Rclone,
         ":sftp,host=example.org,user=me,port=2222:docs/a"},
        {":webdav,url='https://h/a,b''c':x", Kind::Rclone, ":webdav,url='https://h/a,b''c':x"},
        {":sftp,host=\"a:b\":x", Kind::Rclone, ":sftp,host=\"a:b\":x"},
        {":sftp,Host:x", Kind::Rclone, ":sftp,Host:x"},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.value);
        ParsedCloudSource parsed = parseCloudSource(c.value);
        // Stops the test before the dereferences below and shows why the value was refused.
        ASSERT_TRUE(parsed.source) << parsed.problem;
        EXPECT_EQ(parsed.source->kind, c.kind);
        EXPECT_EQ(parsed.source->location, c.location);
        EXPECT_EQ(parsed.source->localPath, c.localPath);
    }
}

TEST(CloudSource, RefusedForms) {
    struct Refused {
        std::string value;
        std::string problemHolds;
    };
    const std::string notSource = "is not an absolute path, a file URL or an rclone remote";
    const std::string badUrl = "not a valid file URL";
    const std::string mayNotSet = "which a placeholder may not set";
    const std::string unreadable = "not written correctly";
    // The NUL row passes its length of 4, since a plain literal would end at the NUL and read as
    // "/a". A remote name may not be empty, hold a slash, start with a dash or have a space at
    // either end. In a file URL, %zz and %2 are not two hex digits, %00 would decode to NUL, and ?
    // or # would begin a query or fragment. ":sftp,host=x" fails because no colon ends its
    // parameters.
    const Refused cases[] = {
        {"", "names no source"},
        {std::string("/a\0b", 4), "NUL"},
        {"docs/a.pdf", notSource},
        {"a/b:c", notSource},
        {"\x01\x02garbage", notSource},
        {"::x", notSource},
        {"-flag:x", notSource},
        {" remote:x", notSource},
        {"remote :x", notSource},
        {"file://", badUrl},
        {"file:///a%zz", badUrl},
        {"file:///a%2", badUrl},
        {"file:///a%00b", badUrl},
        {"file:///a?b", badUrl},
        {"file:///a#b", badUrl},
        {"file://server/share/a", "another computer"},
        // Parameters that run programs, read local files or move credentials elsewhere.
        {":webdav,url='https://h',bearer_token_command='touch /tmp/x':p",
         "\"bearer_token_command\""},
        {":webdav,bearer_token_command=touch /tmp/x,url='https://h':p", "\"bearer_token_command\""},
        {":sftp,host=h,ssh=evil:p", "\"ssh\""},
        {":sftp,host=h,key_file=/home/u/.ssh/id_rsa:p", "\"key_file\""},
        {":drive,service_account_file=/k.json:p", "\"service_account_file\""},
        {":sftp,md5sum_command=x:p", "\"md5sum_command\""},
        {":alias,remote=drive\\::p", "\"remote\""},
        // A remote of the configuration takes no parameters at all: they could send its
        // credentials to another host.
        {"mydav,url=https://evil.example:p", mayNotSet},
        {":sftp,host=\"unterminated:p", unreadable},
        {":sftp,:p", unreadable},
        {":sftp,host=x", unreadable},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.value);
        ParsedCloudSource parsed = parseCloudSource(c.value);
        EXPECT_FALSE(parsed.source);
        EXPECT_NE(parsed.problem.find(c.problemHolds), std::string::npos) << parsed.problem;
    }
}

TEST(RcloneLog, LinesThatTellSomething) {
    // The line also has a msg, but its level is "notice", so it gives a byte count and no error.
    RcloneLogLine stats = readRcloneLogLine(
        R"({"level":"notice","msg":"\nTransferred: 4 MiB","stats":{"bytes":4190208,"totalBytes":52428800},"time":"t"})");
    EXPECT_EQ(stats.bytes, 4190208);
    EXPECT_FALSE(stats.error);

    RcloneLogLine error = readRcloneLogLine(
        R"({"level":"error","msg":"error reading source root directory: directory not found","source":"march/march.go:413"})");
    EXPECT_EQ(error.error, "error reading source root directory: directory not found");
    EXPECT_FALSE(error.bytes);

    // Lines that are not JSON fill `fatal`, not `error`. The date, the time, an "ERROR : " mark
    // and a trailing carriage return are cut off; a line without a date is taken whole.
    EXPECT_EQ(readRcloneLogLine("2024/01/02 03:04:05 Failed to copyto: directory not found").fatal,
              "Failed to copyto: directory not found");
    EXPECT_EQ(readRcloneLogLine("2024/01/02 03:04:05 ERROR : a.txt: permission denied\r").fatal,
              "a.txt: permission denied");
    EXPECT_EQ(readRcloneLogLine("Failed to create file system: didn't find section").fatal,
              "Failed to create file system: didn't find section");
}

TEST(RcloneLog, LinesThatTellNothing) {
    // NOTICE and INFO lines are no failures, and neither is blank text. A line that starts like
    // JSON but does not parse is not taken as plain text, and a field of the wrong type, such as a
    // msg of 7 or bytes of "7", is ignored and not converted.
    for (std::string line :
         {std::string(), std::string("2024/01/02 03:04:05 NOTICE: Config file not found"),
          std::string("2024/01/02 03:04:05 INFO  : copied"), std::string("{garbage"),
          std::string(R"({"level":"error","msg":7})"), std::string(R"({"stats":{"bytes":"7"}})"),
          std::string("   ")}) {
        SCOPED_TRACE(line);
        RcloneLogLine read = readRcloneLogLine(line);
        EXPECT_FALSE(read.bytes);
        EXPECT_FALSE(read.error);
        EXPECT_FALSE(read.fatal);
    }
}

}  // namespace
}  // namespace tw::platform
