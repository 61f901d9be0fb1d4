// What a placeholder's attribute says about where its content is, and what rclone says while it
// fetches it. Pure text handling, apart from the files and programs it describes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

struct CloudSource {
    enum class Kind {
        File,    // a file of this computer, read directly
        Rclone,  // a remote path handed to `rclone copyto`
    };
    Kind kind = Kind::File;
    // File: an absolute path. Rclone: "REMOTE:PATH" or ":BACKEND[,PARAMETERS]:PATH", as rclone
    // takes it.
    std::string location;
    // Rclone, for an on-the-fly local remote (":local:/path", ":local,PARAMETERS:path"): the path
    // it names on this computer (taken from the folder of the placeholder when relative, as rclone
    // runs there), so that it can be checked like a file source.
    std::optional<std::string> localPath;
};

// The source named by the value of a placeholder's attribute, or why it names none that may be
// used (`problem`, a sentence for the user). Accepted:
//  - an absolute path ("/mnt/share/report.pdf");
//  - a file URL ("file:///mnt/share/report%20final.pdf", host empty or "localhost"), its bytes
//    percent-escaped;
//  - a remote of the user's rclone configuration ("drive:Documents/report.pdf");
//  - an on-the-fly rclone remote (":local:/path", ":sftp,host=example.org,user=me:path").
// The attribute is outside input: anyone who can write the file can set it. So a placeholder may
// not hand rclone parameters that run a program, read local secrets or send a configured remote's
// credentials elsewhere: on-the-fly remotes take only the parameters of CLOUD_SAFE_PARAMETERS, and
// remotes of the configuration take none.
struct ParsedCloudSource {
    std::optional<CloudSource> source;
    std::string problem;  // set when `source` is not
};
ParsedCloudSource parseCloudSource(std::string_view value);

// The connection-string parameters a placeholder may give an on-the-fly rclone remote: where to
// connect and as whom, nothing that names a program, a local file or a token endpoint.
inline constexpr std::string_view CLOUD_SAFE_PARAMETERS[] = {"host",     "user",   "port",  "url",
                                                             "provider", "vendor", "region"};

// What one line of rclone's standard error tells, run with "--use-json-log": bytes transferred so
// far (a stats line), or a message of an error. rclone writes its final fatal message as a plain
// line with a date and time in front ("2024/01/02 03:04:05 Failed to copyto: not found"), which is
// kept without them.
struct RcloneLogLine {
    std::optional<int64_t> bytes;
    std::optional<std::string> error;  // from a JSON line of level "error"
    std::optional<std::string> fatal;  // from a plain line
};
RcloneLogLine readRcloneLogLine(std::string_view line);

}  // namespace tw::platform
