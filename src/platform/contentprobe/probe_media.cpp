// The media container reader's shared object: FFmpeg, through the media layer.
#include "platform/contentprobe/probe_abi.h"
#include "platform/media/media.h"

namespace {

tw::platform::ProbeReal probeReal(const std::optional<double>& value) {
    return {value.has_value(), value.value_or(0)};
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int tw_probe_media(
    const char* path, tw::platform::ProbedMedia* out) {
    auto facts = tw::platform::readMediaFacts(path);
    if (!facts) return 0;
    *out = {probeReal(facts->duration), probeReal(facts->displayWidth),
            probeReal(facts->displayHeight)};
    return 1;
}
