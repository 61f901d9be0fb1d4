// The picture header reader's shared object: libvips, through the picture layer.
#include "platform/contentprobe/probe_abi.h"
#include "platform/picture/picture.h"

namespace {

// An absent value crosses as present 0 and value 0, so the receiver must look at the flag first.
tw::platform::ProbeInt probeInt(const std::optional<int64_t>& value) {
    return {value.has_value(), value.value_or(0)};
}

}  // namespace

// Looked up at run time by the text in PROBE_PICTURE_FUNCTION, so the two names must change
// together; extern "C" keeps the symbol unmangled.
extern "C" __attribute__((visibility("default"))) int tw_probe_picture(
    const char* path, tw::platform::ProbedPicture* out) {
    auto source = tw::platform::ImageSource::open(path);
    if (!source) return 0;
    tw::platform::ImageProperties properties = source->properties(0);
    *out = {probeInt(properties.pixelWidth), probeInt(properties.pixelHeight),
            probeInt(properties.orientation)};
    return 1;
}
