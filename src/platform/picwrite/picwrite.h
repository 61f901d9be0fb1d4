// Writing picture files: PNG, JPEG, HEIC, TIFF (several pictures in one file) and GIF, named by
// their uniform type identifiers, each picture stored with an EXIF orientation tag where the format
// has a place for it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/textdraw/textdraw.h"

namespace tw::platform {

class PictureWriter {
  public:
    // A writer of `count` pictures of the type `typeId` ("public.png", "public.jpeg",
    // "public.heic", "public.tiff", "com.compuserve.gif") to `path`. No value for another type,
    // a count of 0, more than one picture in a type that holds one, a file that cannot be
    // created (a missing or read-only folder) or, for every type but PNG, an encoder that cannot be
    // opened (its shared object is missing beside the executable).
    static std::optional<PictureWriter> create(const std::string& path, const std::string& typeId,
                                               size_t count);
    PictureWriter(PictureWriter&&) noexcept;
    PictureWriter& operator=(PictureWriter&&) = delete;
    ~PictureWriter();  // a writer never finished leaves nothing at `path`

    // Adds the next picture, stored as it stands, with the EXIF orientation (1-8) that tells a
    // reader how to turn it for display and, for lossy formats, the compression quality (0-1).
    // Pictures are opaque on white: transparent parts are flattened onto white. The orientation
    // goes into the EXIF data of JPEG and HEIC (HEIC also gets the matching irot/imir boxes, which
    // HEIF readers apply), the eXIf chunk of PNG and the Orientation tag of each TIFF page; GIF has
    // no place for it. The pictures of one TIFF must all have the same size.
    void add(const Picture& picture, int orientation, double quality);

    // Encodes the pictures and puts the file at `path`, replacing what was there. False when
    // fewer or more pictures than `count` were added or encoding or writing failed; `path` is then
    // left as it was.
    bool finish();

    struct State;

  private:
    explicit PictureWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tw::platform
