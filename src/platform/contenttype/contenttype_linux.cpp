/*
 * Names file types by combining an item's status with GIO's MIME database. itemType settles
 * folders, links, devices, pipes and sockets from the mode alone; a regular file goes on to
 * regularFileType, which guesses from the name and reads the first bytes only when that guess is
 * doubtful. contentTypeForName makes the same name-only guess without touching the file system.
 * typeDescription and contentTypeIsA ask GIO about a type already named, and typeIdentifier
 * searches a fixed table.
 */
#include "platform/contenttype/contenttype.h"

#include <sys/stat.h>

#include <memory>

#include <gio/gio.h>

#include "platform/regularfile/regularfile.h"

namespace tw::platform {

namespace {

// As much of a file as the MIME database's magic rules look at for the common types.
constexpr size_t SNIFF_BYTES = 4096;

// Strings that GIO hands over to the caller come from GLib's allocator and must go back through
// g_free.
struct GFreeDeleter {
    void operator()(void* memory) const { g_free(memory); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

// "/a/b.txt" gives "b.txt", and a path without a slash is returned whole. A path ending in a slash
// gives an empty name.
std::string basenameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// With null data and size 0 the guess rests on the name alone. `uncertain` is written on every
// call and must not be null; a guess that yields no type becomes the general binary type.
std::string guess(const std::string& name, const unsigned char* data, size_t size,
                  bool* uncertain) {
    gboolean doubtful = FALSE;
    GText type(g_content_type_guess(name.c_str(), data, size, &doubtful));
    *uncertain = doubtful;
    return type ? std::string(type.get()) : std::string("application/octet-stream");
}

std::string regularFileType(const std::string& path, off_t size) {
    std::string name = basenameOf(path);
    bool uncertain = false;
    std::string byName = guess(name, nullptr, 0, &uncertain);
    if (!uncertain) return byName;
    // There are no bytes to settle the doubt. An empty file whose name is clear, such as
    // "notes.txt", has already returned with its type by name.
    if (size == 0) return "application/x-zerosize";
    // The final link is refused because the caller has already resolved or ruled out links: one
    // found now was swapped in since. A failed read falls back to the guess by name.
    auto bytes = readFileStart(path, SNIFF_BYTES, FinalLink::Refuse);
    if (!bytes) return byName;
    // The second guess weighs name and bytes together and stands even if it is still uncertain.
    return guess(name, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
                 &uncertain);
}

// Null means none of these kinds, which sends itemType on to the name and contents. The results
// are literals, so the pointer needs no release.
const char* specialType(mode_t mode) {
    if (S_ISDIR(mode)) return "inode/directory";
    if (S_ISLNK(mode)) return "inode/symlink";
    if (S_ISCHR(mode)) return "inode/chardevice";
    if (S_ISBLK(mode)) return "inode/blockdevice";
    if (S_ISFIFO(mode)) return "inode/fifo";
    if (S_ISSOCK(mode)) return "inode/socket";
    return nullptr;
}

// The final target of a link, so that a followed link is sniffed (with O_NOFOLLOW) and named by
// the file it reaches; the link's own path when it cannot be resolved.
std::string resolved(const std::string& path) {
    // realpath allocates its result with malloc when given no buffer, hence free here and not the
    // g_free of GText.
    std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
    return real ? std::string(real.get()) : path;
}

struct TypeName {
    const char* contentType;
    const char* identifier;
};

// Content types (canonical names; aliases match through the registry) and their identifiers.
constexpr TypeName IDENTIFIERS[] = {
    {"image/jpeg", "public.jpeg"},
    {"image/png", "public.png"},
    {"image/tiff", "public.tiff"},
    {"image/heif", "public.heic"},  // the registry's one type for .heic and .heif
    {"image/avif", "public.avif"},
    {"image/gif", "com.compuserve.gif"},
    {"image/bmp", "com.microsoft.bmp"},
    {"image/vnd.microsoft.icon", "com.microsoft.ico"},
    {"image/webp", "org.webmproject.webp"},
    {"image/svg+xml", "public.svg-image"},
    {"image/jp2", "public.jpeg-2000"},
    {"image/x-exr", "com.ilm.openexr-image"},
    {"application/pdf", "com.adobe.pdf"},
    {"application/postscript", "com.adobe.postscript"},
    {"audio/mpeg", "public.mp3"},
    {"audio/mp4", "public.mpeg-4-audio"},
    {"audio/aac", "public.aac-audio"},
    {"audio/x-wav", "com.microsoft.waveform-audio"},
    {"audio/flac", "org.xiph.flac"},
    {"audio/x-aiff", "public.aiff-audio"},
    {"audio/midi", "public.midi-audio"},
    {"audio/x-caf", "com.apple.coreaudio-format"},
    {"video/mp4", "public.mpeg-4"},
    {"video/quicktime", "com.apple.quicktime-movie"},
    {"video/x-msvideo", "public.avi"},
    {"video/mpeg", "public.mpeg"},
    {"video/mp2t", "public.mpeg-2-transport-stream"},
    {"video/3gpp", "public.3gpp"},
    {"video/webm", "org.webmproject.webm"},
    {"text/plain", "public.plain-text"},
    {"text/html", "public.html"},
    {"text/csv", "public.comma-separated-values-text"},
    {"text/markdown", "net.daringfireball.markdown"},
    {"application/rtf", "public.rtf"},
    {"application/xml", "public.xml"},
    {"application/json", "public.json"},
    {"application/javascript", "com.netscape.javascript-source"},
    {"text/x-csrc", "public.c-source"},
    {"text/x-chdr", "public.c-header"},
    {"text/x-c++src", "public.c-plus-plus-source"},
    {"text/x-python", "public.python-script"},
    {"application/x-shellscript", "public.shell-script"},
    {"application/epub+zip", "org.idpf.epub-container"},
    {"font/ttf", "public.truetype-ttf-font"},
    {"font/otf", "public.opentype-font"},
    {"inode/directory", "public.folder"},
    {"inode/symlink", "public.symlink"},
    {"application/zip", "public.zip-archive"},
    {"application/gzip", "org.gnu.gnu-zip-archive"},
    {"application/x-tar", "public.tar-archive"},
    {"application/x-bzip", "public.bzip2-archive"},
    {"application/x-xz", "org.tukaani.xz-archive"},
    {"application/x-7z-compressed", "org.7-zip.7-zip-archive"},
    {"application/vnd.rar", "com.rarlab.rar-archive"},
    {"application/x-executable", "public.unix-executable"},
    {"application/octet-stream", "public.data"},
};

}  // namespace

std::optional<ItemType> itemType(const std::string& path, Links links) {
    struct stat status;
    int failed =
        links == Links::Follow ? stat(path.c_str(), &status) : lstat(path.c_str(), &status);
    // A link whose target is missing fails here under Follow, while under Examine it succeeds as
    // "inode/symlink".
    if (failed != 0) return std::nullopt;
    ItemType type;
    // Taken from the same status as the type, so a link to a folder counts as a folder under
    // Follow but not under Examine.
    type.isFolder = S_ISDIR(status.st_mode);
    if (const char* special = specialType(status.st_mode)) {
        type.contentType = special;
        return type;
    }
    // A followed link "photo" that leads to "/pics/a.png" is guessed as "a.png". Under Examine
    // lstat has just reported a regular file, so the path needs no resolving.
    std::string file = links == Links::Follow ? resolved(path) : path;
    type.contentType = regularFileType(file, status.st_size);
    return type;
}

std::string contentTypeForName(const std::string& path) {
    bool uncertain = false;
    return guess(basenameOf(path), nullptr, 0, &uncertain);
}

std::optional<std::string> typeDescription(const std::string& contentType) {
    // On Linux GIO's unknown type is "application/octet-stream", so that type gets no description
    // even though the identifier table lists it.
    if (g_content_type_is_unknown(contentType.c_str())) return std::nullopt;
    // The registry describes a type it has no entry for as "TYPE type": that is no description.
    GText mime(g_content_type_get_mime_type(contentType.c_str()));
    GText description(g_content_type_get_description(contentType.c_str()));
    if (!description) return std::nullopt;
    std::string text(description.get());
    if (mime && text == std::string(mime.get()) + " type") return std::nullopt;
    return text;
}

// Searches the table in order and returns the first match; a type without an entry, such as
// "image/x-foo", comes back unchanged.
std::string typeIdentifier(const std::string& contentType) {
    for (const TypeName& entry : IDENTIFIERS) {
        // Compared through GIO and not as text, so that an alias finds the entry of its canonical
        // name.
        if (g_content_type_equals(contentType.c_str(), entry.contentType)) return entry.identifier;
    }
    return contentType;
}

bool contentTypeIsA(const std::string& contentType, const std::string& supertype) {
    // This check comes before the comparison, so "application/octet-stream" answers false even
    // when asked about itself.
    if (contentType.empty() || g_content_type_is_unknown(contentType.c_str())) return false;
    return g_content_type_is_a(contentType.c_str(), supertype.c_str());
}

std::string schemeHandlerType(const std::string& scheme) {
    return "x-scheme-handler/" + scheme;
}

}  // namespace tw::platform
