// Which of a picture's metadata are private, and a copy of them without: location (where the
// picture was taken) and details (who or what made it: camera, software, author, captions, maker
// notes, shooting data). Both work on the image property map (platform/imagemeta) and neither
// reads nor writes files.
#pragma once

#include "platform/imagemeta/image_properties.h"

namespace tw {

struct PrivateKinds {
    bool location = false;
    bool details = false;
};

// The kinds of private metadata `properties` carry. Location: a GPS map with an entry, or GPS
// properties in the XMP map. Details: a maker-note, IPTC, auxiliary EXIF or Photoshop map; one of
// the identifying TIFF tags; an EXIF tag other than the pixel dimensions and colour space; an XMP
// property outside the few that only describe the pixels or the user's rating.
PrivateKinds privateKeys(const platform::PropertyMap& properties);

// A copy of `properties` without private metadata: without the GPS, IPTC, auxiliary EXIF,
// Photoshop and maker-note maps, with the TIFF map reduced to resolution and orientation, the EXIF
// map to the pixel dimensions and colour space, and the XMP map to the properties privateKeys does
// not count. privateKeys of the copy is always (false, false).
platform::PropertyMap withoutPrivate(const platform::PropertyMap& properties);

}  // namespace tw
