// Stored tag values (see image_properties.h): the binary values of the property map that keep
// what a file held, so that writing them back gives the same tags, and their way back into exiv2.
// Plain values (numbers, strings, arrays of them) that a caller put in a map are turned into the
// tag's usual type on the way back.
#pragma once

#include <exiv2/exiv2.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/imagemeta/image_properties.h"
#include "platform/imagemeta/picture_blocks.h"

namespace tw::platform {

// exiv2 0.27 hands out values in std::auto_ptr, which is deprecated: they are moved out at once.
using ValuePointer = std::unique_ptr<Exiv2::Value>;

PropertyMap storedExifValue(const Exiv2::Value& value);
PropertyMap storedIptcValue(const Exiv2::Value& value);
PropertyMap storedXmpValue(const Exiv2::Value& value);
PropertyMap storedPhotoshopResource(const blocks::PhotoshopResource& resource);
PropertyMap storedProfile(std::string_view icc);

// The bytes of an EXIF value as the file stored them (for tags that hold a block of their own).
std::string storedBytes(const Exiv2::Value& value);

// The exiv2 value for a property map value found under an EXIF, IPTC or XMP key whose usual type
// is `usual`; null when it cannot be made (a nested map, or a stored value of another kind).
ValuePointer exifValueOf(const PropertyMap& value, Exiv2::TypeId usual);
ValuePointer iptcValueOf(const PropertyMap& value, Exiv2::TypeId usual);
ValuePointer xmpValueOf(const PropertyMap& value);
std::optional<blocks::PhotoshopResource> photoshopResourceOf(const PropertyMap& value, uint16_t id);
std::optional<std::string> profileOf(const PropertyMap& value);

// A property map value read as a number (a stored EXIF value's first component, or a plain
// number); no value for anything else.
std::optional<double> numberOf(const PropertyMap& value);

}  // namespace tw::platform
