/*
 * Answers each question about a file's contents by looking up a C function in the shared object
 * for that kind of file and calling it with a plain structure to fill. The results are then turned
 * from present/value pairs into optionals. An object that cannot be opened and a file that cannot
 * be read look the same to the caller.
 */
#include "platform/contentprobe/contentprobe.h"

#include "platform/contentprobe/probe_abi.h"
#include "platform/imageheader/imageheader.h"
#include "platform/loadable/loadable.h"

namespace tw::platform {

namespace {

// Function must be the alias that probe_abi.h declares for this function name: a C symbol carries
// no type that could reveal a mismatch.
template <typename Function>
Function* reader(const char* object, const char* function) {
    return Loadable::beside(object).function<Function>(function);
}

// The flag decides, not the value: a present 0 stays 0 and does not become an absent fact.
std::optional<int64_t> intOf(const ProbeInt& probed) {
    return probed.present ? std::optional<int64_t>(probed.value) : std::nullopt;
}

std::optional<double> realOf(const ProbeReal& probed) {
    return probed.present ? std::optional<double>(probed.value) : std::nullopt;
}

class LoadableProbes : public ContentProbes {
  public:
    ImageProperties pictureHeader(const std::string& path) override {
        if (auto header = readImageHeaderOfFile(path)) return *header;
        // Reached only when the light header reader gave nothing, so a picture it can read never
        // causes this object to be looked up.
        auto* probe = reader<ProbePictureFunction>(PROBE_PICTURE_OBJECT, PROBE_PICTURE_FUNCTION);
        ProbedPicture probed{};
        if (!probe || !probe(path.c_str(), &probed)) return {};
        return {intOf(probed.width), intOf(probed.height), intOf(probed.orientation)};
    }

    std::optional<MediaFacts> mediaFacts(const std::string& path) override {
        auto* probe = reader<ProbeMediaFunction>(PROBE_MEDIA_OBJECT, PROBE_MEDIA_FUNCTION);
        ProbedMedia probed{};
        // Nothing here means the container was not read at all; one that was read but states no
        // duration gives MediaFacts with that field absent.
        if (!probe || !probe(path.c_str(), &probed)) return std::nullopt;
        return MediaFacts{realOf(probed.duration), realOf(probed.displayWidth),
                          realOf(probed.displayHeight)};
    }

    std::optional<int64_t> pdfPageCount(const std::string& path) override {
        auto* probe = reader<ProbePdfFunction>(PROBE_PDF_OBJECT, PROBE_PDF_FUNCTION);
        int64_t pages = 0;
        if (!probe || !probe(path.c_str(), &pages)) return std::nullopt;
        return pages;
    }
};

}  // namespace

std::unique_ptr<ContentProbes> fileContentProbes() {
    return std::make_unique<LoadableProbes>();
}

}  // namespace tw::platform
