/*
 * Converts exiv2 values to binary property map values and back. Going in, a value is flattened to
 * bytes and its exiv2 type number becomes the binary subtype; Photoshop resources and ICC profiles
 * get subtypes of their own. Coming back, the subtype picks the path: without one the value is
 * parsed from text as the tag's usual type, with one of the wrong family it is refused, and
 * otherwise the bytes are read in the order they were written in. Both directions must therefore
 * agree on byte order and XMP layout.
 */
#include "platform/imagemeta/stored_values.h"

#include <cmath>
#include <exception>
#include <vector>

namespace tw::platform {

namespace {

using Binary = PropertyMap::binary_t;

// Subtypes of stored values that are not exiv2 types: blocks of our own readers.
constexpr uint64_t STORED_PHOTOSHOP = 0x200000;
// Both numbers lie above exiv2's type numbers, so the type checks below refuse these blocks as tag
// values.
constexpr uint64_t STORED_PROFILE = 0x200001;

// EXIF values are kept in little-endian order, IPTC values in the big-endian order of IPTC.
constexpr Exiv2::ByteOrder EXIF_ORDER = Exiv2::littleEndian;
// A short of 1 is kept as 00 01 here but as 01 00 for EXIF; read in the other order it would
// become 256.
constexpr Exiv2::ByteOrder IPTC_ORDER = Exiv2::bigEndian;

PropertyMap stored(std::string_view bytes, uint64_t subtype) {
    return PropertyMap::binary(std::vector<uint8_t>(bytes.begin(), bytes.end()), subtype);
}

std::string copied(const Exiv2::Value& value, Exiv2::ByteOrder order) {
    std::string bytes(size_t(value.size()), '\0');
    if (!bytes.empty()) value.copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), order);
    return bytes;
}

// Binary without a subtype does not count as stored; it takes the plain path, where it has no text
// form and gives null.
bool isStored(const PropertyMap& value) {
    return value.is_binary() && value.get_binary().has_subtype();
}

// The view points into `value` and holds only while that value lives unchanged.
std::string_view storedData(const PropertyMap& value) {
    const Binary& binary = value.get_binary();
    return {reinterpret_cast<const char*>(binary.data()), binary.size()};
}

bool isExifType(uint64_t type) {
    return (type >= Exiv2::unsignedByte && type <= Exiv2::tiffIfd) ||
           (type >= Exiv2::unsignedLongLong && type <= Exiv2::tiffIfd8);
}

bool isIptcType(uint64_t type) {
    return type == Exiv2::string || type == Exiv2::date || type == Exiv2::time ||
           type == Exiv2::unsignedShort || type == Exiv2::undefined;
}

bool isXmpType(uint64_t type) {
    return type >= Exiv2::xmpText && type <= Exiv2::langAlt;
}

bool isRational(Exiv2::TypeId type) {
    return type == Exiv2::unsignedRational || type == Exiv2::signedRational;
}

// A plain value as the text exiv2 reads for a value of `type`; no value for maps and others.
std::optional<std::string> plainText(const PropertyMap& value, Exiv2::TypeId type) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return std::string(value.get<bool>() ? "1" : "0");
    // Unsigned numbers are printed separately so that those above the signed 64-bit maximum do not
    // turn negative.
    if (value.is_number_integer()) {
        return value.is_number_unsigned() ? std::to_string(value.get<uint64_t>())
                                          : std::to_string(value.get<int64_t>());
    }
    if (value.is_number_float()) {
        double number = value.get<double>();
        if (!std::isfinite(number)) return std::nullopt;
        // Rationals are parsed from a numerator/denominator pair, so 0.5 becomes "1/2" rather than
        // "0.500000".
        if (isRational(type)) {
            Exiv2::Rational rational = Exiv2::floatToRationalCast(float(number));
            return std::to_string(rational.first) + "/" + std::to_string(rational.second);
        }
        return std::to_string(number);
    }
    if (value.is_array()) {
        std::string text;
        for (const PropertyMap& item : value) {
            auto part = plainText(item, type);
            // One item without a text form fails the whole array, and so does a nested array,
            // whose shape the flat list would lose; [8, 8, 8] becomes "8 8 8".
            if (!part || item.is_array()) return std::nullopt;
            if (!text.empty()) text += ' ';
            text += *part;
        }
        return text;
    }
    return std::nullopt;
}

ValuePointer fromPlain(const PropertyMap& value, Exiv2::TypeId type) {
    auto text = plainText(value, type);
    if (!text) return nullptr;
    ValuePointer made(Exiv2::Value::create(type).release());
    if (made->read(*text) != 0) return nullptr;
    return made;
}

ValuePointer fromStored(const PropertyMap& value, Exiv2::ByteOrder order) {
    std::string_view data = storedData(value);
    // The cast accepts any number, so callers check the subtype against their family of types
    // first.
    auto type = Exiv2::TypeId(value.get_binary().subtype());
    ValuePointer made(Exiv2::Value::create(type).release());
    if (made->read(reinterpret_cast<const Exiv2::byte*>(data.data()), long(data.size()), order) !=
        0) {
        return nullptr;
    }
    return made;
}

// XMP values are kept as exiv2's own parts: for text, its array and struct marks and the text;
// for arrays, the items; for language alternatives, language and text pairs; parts are separated
// by NUL bytes, which XML text cannot hold.
constexpr char XMP_SEPARATOR = '\0';

std::vector<std::string_view> xmpParts(std::string_view data) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t at = 0; at <= data.size(); ++at) {
        // Running one step past the end closes the last part. Empty data therefore gives one empty
        // part, not none.
        if (at == data.size() || data[at] == XMP_SEPARATOR) {
            parts.push_back(data.substr(start, at - start));
            start = at + 1;
        }
    }
    return parts;
}

ValuePointer xmpTextOf(std::string_view data) {
    // The first two bytes are the array and struct marks, so shorter data cannot be a stored text.
    if (data.size() < 2) return nullptr;
    auto* text = new Exiv2::XmpTextValue();
    ValuePointer made(text);
    // The remainders keep any byte within the enum's values: an array mark of 5 is read as 1.
    text->setXmpArrayType(Exiv2::XmpValue::XmpArrayType(uint8_t(data[0]) % 4));
    text->setXmpStruct(Exiv2::XmpValue::XmpStruct(uint8_t(data[1]) % 2));
    text->value_ = std::string(data.substr(2));
    return made;
}

}  // namespace

PropertyMap storedExifValue(const Exiv2::Value& value) {
    return stored(copied(value, EXIF_ORDER), uint64_t(value.typeId()));
}

PropertyMap storedIptcValue(const Exiv2::Value& value) {
    return stored(copied(value, IPTC_ORDER), uint64_t(value.typeId()));
}

PropertyMap storedXmpValue(const Exiv2::Value& value) {
    std::string data;
    // Text is marks first, then characters: a plain "Hi" is stored as 0, 0, 'H', 'i'. The marks
    // may themselves be NUL, which is why this form is never split at separators.
    if (auto* text = dynamic_cast<const Exiv2::XmpTextValue*>(&value)) {
        data.push_back(char(text->xmpArrayType()));
        data.push_back(char(text->xmpStruct()));
        data += text->value_;
    } else if (auto* alternatives = dynamic_cast<const Exiv2::LangAltValue*>(&value)) {
        for (const auto& [language, text] : alternatives->value_) {
            // Two alternatives, x-default with "Hello" and de-DE with "Hallo", give four parts in
            // the order language, text, language, text.
            if (!data.empty()) data.push_back(XMP_SEPARATOR);
            data += language;
            data.push_back(XMP_SEPARATOR);
            data += text;
        }
    } else {
        for (long i = 0; i < value.count(); ++i) {
            if (i > 0) data.push_back(XMP_SEPARATOR);
            data += value.toString(i);
        }
    }
    return stored(data, uint64_t(value.typeId()));
}

PropertyMap storedPhotoshopResource(const blocks::PhotoshopResource& resource) {
    // Wrapping the resource in a block of one keeps its signature and name together with the data.
    return stored(blocks::photoshopBlock({resource}), STORED_PHOTOSHOP);
}

PropertyMap storedProfile(std::string_view icc) {
    return stored(icc, STORED_PROFILE);
}

std::string storedBytes(const Exiv2::Value& value) {
    return copied(value, EXIF_ORDER);
}

// `usual` matters only for plain values; a stored value keeps its own type, so a short stays a
// short under a tag that is usually a long.
ValuePointer exifValueOf(const PropertyMap& value, Exiv2::TypeId usual) {
    if (!isStored(value)) return fromPlain(value, usual);
    if (!isExifType(value.get_binary().subtype())) return nullptr;
    return fromStored(value, EXIF_ORDER);
}

ValuePointer iptcValueOf(const PropertyMap& value, Exiv2::TypeId usual) {
    if (!isStored(value)) return fromPlain(value, usual);
    if (!isIptcType(value.get_binary().subtype())) return nullptr;
    return fromStored(value, IPTC_ORDER);
}

ValuePointer xmpValueOf(const PropertyMap& value) {
    if (!isStored(value)) {
        // Plain arrays stop here because there is no usual type to say which kind of XMP array to
        // build; other plain values become text.
        if (value.is_array() || value.is_object()) return nullptr;
        return fromPlain(value, Exiv2::xmpText);
    }
    uint64_t type = value.get_binary().subtype();
    if (!isXmpType(type)) return nullptr;
    std::string_view data = storedData(value);
    if (type == Exiv2::xmpText) return xmpTextOf(data);
    std::vector<std::string_view> parts = xmpParts(data);
    if (type == Exiv2::langAlt) {
        auto* alternatives = new Exiv2::LangAltValue();
        ValuePointer made(alternatives);
        // A last part without a partner is dropped, and a repeated language keeps its last text.
        for (size_t i = 0; i + 1 < parts.size(); i += 2) {
            alternatives->value_[std::string(parts[i])] = std::string(parts[i + 1]);
        }
        return made;
    }
    ValuePointer made(Exiv2::Value::create(Exiv2::TypeId(type)).release());
    // Each read appends one item. The check keeps the single empty part of empty data from being
    // taken for an item.
    if (!data.empty()) {
        for (std::string_view part : parts)
            made->read(std::string(part));
    }
    return made;
}

std::optional<blocks::PhotoshopResource> photoshopResourceOf(const PropertyMap& value,
                                                             uint16_t id) {
    if (!isStored(value) || value.get_binary().subtype() != STORED_PHOTOSHOP) return std::nullopt;
    auto resources = blocks::photoshopResources(storedData(value));
    if (resources.size() != 1) return std::nullopt;
    // The caller's id replaces the one in the block, so a resource can be written under another
    // number.
    resources[0].id = id;
    return resources[0];
}

std::optional<std::string> profileOf(const PropertyMap& value) {
    if (!isStored(value) || value.get_binary().subtype() != STORED_PROFILE) return std::nullopt;
    return std::string(storedData(value));
}

std::optional<double> numberOf(const PropertyMap& value) {
    if (value.is_number()) return value.get<double>();
    // Booleans, strings and stored IPTC or XMP values end here without a number.
    if (!isStored(value) || !isExifType(value.get_binary().subtype())) return std::nullopt;
    try {
        ValuePointer made = fromStored(value, EXIF_ORDER);
        if (made.get() == nullptr || made->count() == 0) return std::nullopt;
        if (isRational(made->typeId())) {
            Exiv2::Rational rational = made->toRational(0);
            // A stored 72/1 gives 72.0, while a zero denominator has no numeric value and gives
            // none.
            if (rational.second == 0) return std::nullopt;
            return double(rational.first) / double(rational.second);
        }
        return double(made->toLong(0));
    } catch (const std::exception&) {
        // An exiv2 exception while the value is built or converted counts as having no number.
        return std::nullopt;
    }
}

}  // namespace tw::platform
