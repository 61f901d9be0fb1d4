// Readers of a file's own contents, one for each kind of file that states facts worth showing: a
// picture's header, a media container, a PDF document. Each reader brings a heavy library stack
// (libvips, FFmpeg, poppler), so each is a shared object of its own (see probe_abi.h), opened only
// when a file of its kind is read: describing a text file loads none of them. JPEG, PNG and GIF
// headers are read without any of them (platform/imageheader).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/media.h"
#include "platform/picture/picture.h"

namespace tw::platform {

class ContentProbes {
  public:
    virtual ~ContentProbes() = default;

    // The picture header of the file at `path`: its stored size and EXIF orientation, each absent
    // when it cannot be read. Pixels are never decoded.
    virtual ImageProperties pictureHeader(const std::string& path) = 0;

    // What the media container of the file at `path` states; nothing when it cannot be read.
    virtual std::optional<MediaFacts> mediaFacts(const std::string& path) = 0;

    // The page count of the PDF document at `path`; nothing when it cannot be opened.
    virtual std::optional<int64_t> pdfPageCount(const std::string& path) = 0;
};

// The readers of the installed helper: the shared objects beside the running executable. A reader
// whose object cannot be opened reads nothing.
std::unique_ptr<ContentProbes> fileContentProbes();

}  // namespace tw::platform
