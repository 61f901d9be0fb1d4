// The C interface of the content readers' shared objects (built by tw_loadable beside the
// executables: PROBE_PICTURE_OBJECT, PROBE_MEDIA_OBJECT, PROBE_PDF_OBJECT). Plain C structures, so
// that nothing of either side's C++ library crosses.
#pragma once

#include <cstdint>

namespace tw::platform {

constexpr const char* PROBE_PICTURE_FUNCTION = "tw_probe_picture";
constexpr const char* PROBE_MEDIA_FUNCTION = "tw_probe_media";
constexpr const char* PROBE_PDF_FUNCTION = "tw_probe_pdf";

// A value and whether it is there.
struct ProbeInt {
    int present;
    int64_t value;
};
struct ProbeReal {
    int present;
    double value;
};

struct ProbedPicture {
    ProbeInt width;
    ProbeInt height;
    ProbeInt orientation;
};

struct ProbedMedia {
    ProbeReal duration;
    ProbeReal displayWidth;
    ProbeReal displayHeight;
};

// Each fills `out` for the file at `path` and returns 1, or returns 0 when the file cannot be
// read as its kind (`out` then untouched).
using ProbePictureFunction = int(const char* path, ProbedPicture* out);
using ProbeMediaFunction = int(const char* path, ProbedMedia* out);
using ProbePdfFunction = int(const char* path, int64_t* pages);

}  // namespace tw::platform
