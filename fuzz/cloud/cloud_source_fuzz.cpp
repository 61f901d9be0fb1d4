// A placeholder's attribute, and rclone's log lines: both come from outside.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/cloud/cloud_source.h"

using tw::platform::CloudSource;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = tw::platform::parseCloudSource(text);
    if (parsed.source) {
        const CloudSource& source = *parsed.source;
        // A file source is absolute and holds no NUL; an rclone source is handed on as written,
        // never as something rclone could take for an option.
        if (source.location.find('\0') != std::string::npos) __builtin_trap();
        if (source.kind == CloudSource::Kind::File && source.location.front() != '/') {
            __builtin_trap();
        }
        if (source.kind == CloudSource::Kind::Rclone &&
            (source.location != text || source.location.front() == '-')) {
            __builtin_trap();
        }
        if (source.localPath && source.kind != CloudSource::Kind::Rclone) __builtin_trap();
    } else if (parsed.problem.empty()) {
        __builtin_trap();
    }
    auto line = tw::platform::readRcloneLogLine(text);
    if (line.fatal && line.fatal->empty()) __builtin_trap();
    return 0;
}
