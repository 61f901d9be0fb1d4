#include "files/file_info.h"

#include <cmath>
#include <mutex>

#include "core/bytes_text.h"
#include "core/request.h"
#include "desktop/app_name.h"
#include "desktop/deadline.h"
#include "platform/apps/apps.h"
#include "platform/cloud/cloud.h"
#include "platform/contenttype/contenttype.h"

namespace tw {

namespace {

// The kinds of file whose contents are read, as supertypes of the registry.
constexpr const char* TYPE_IMAGE = "image/*";
constexpr const char* TYPE_AUDIO = "audio/*";
constexpr const char* TYPE_MOVIE = "video/*";
constexpr const char* TYPE_PDF = "application/pdf";

// EXIF orientations 5 to 8 turn the picture by a quarter turn.
constexpr int64_t FIRST_TURNED_ORIENTATION = 5;

// Whether the item's type (absent when unknown) is, or is a kind of, `supertype`.
bool conforms(const std::optional<platform::ItemType>& type, const char* supertype) {
    return type && platform::contentTypeIsA(type->contentType, supertype);
}

bool isAudiovisual(const std::optional<platform::ItemType>& type) {
    return conforms(type, TYPE_AUDIO) || conforms(type, TYPE_MOVIE);
}

void addIndexed(Json& reply, const platform::IndexedItem& item) {
    if (item.lastUsed) reply["lastUsed"] = *item.lastUsed * 1000;
    if (item.pixelWidth && item.pixelHeight && *item.pixelWidth > 0 && *item.pixelHeight > 0) {
        reply["width"] = *item.pixelWidth;
        reply["height"] = *item.pixelHeight;
    }
    if (item.duration && *item.duration > 0) reply["duration"] = *item.duration;
    if (item.pageCount && *item.pageCount > 0) reply["pages"] = *item.pageCount;
}

void addPictureSize(Json& reply, const std::string& path, platform::ContentProbes& probes) {
    platform::ImageProperties header = probes.pictureHeader(path);
    if (!header.pixelWidth || !header.pixelHeight) return;
    int64_t width = *header.pixelWidth;
    int64_t height = *header.pixelHeight;
    if (header.orientation && *header.orientation >= FIRST_TURNED_ORIENTATION) {
        std::swap(width, height);
    }
    reply["width"] = width;
    reply["height"] = height;
}

void addMediaFacts(Json& reply, const std::string& path, platform::ContentProbes& probes) {
    auto facts = probes.mediaFacts(path);
    if (!facts) return;
    if (!reply.contains("duration") && facts->duration && std::isfinite(*facts->duration) &&
        *facts->duration > 0) {
        reply["duration"] = *facts->duration;
    }
    if (!reply.contains("width") && facts->displayWidth && facts->displayHeight &&
        *facts->displayWidth != 0 && *facts->displayHeight != 0) {
        reply["width"] = std::fabs(*facts->displayWidth);
        reply["height"] = std::fabs(*facts->displayHeight);
    }
}

// Each reader runs only for what is still missing, in this order: picture header, media, PDF.
void addProbed(Json& reply, const std::string& path, const std::optional<platform::ItemType>& type,
               platform::ContentProbes& probes) {
    if (!reply.contains("width") && conforms(type, TYPE_IMAGE)) {
        addPictureSize(reply, path, probes);
    }
    if (isAudiovisual(type) &&
        (!reply.contains("duration") || (!reply.contains("width") && conforms(type, TYPE_MOVIE)))) {
        addMediaFacts(reply, path, probes);
    }
    if (!reply.contains("pages") && conforms(type, TYPE_PDF)) {
        if (auto pages = probes.pdfPageCount(path)) reply["pages"] = *pages;
    }
}

}  // namespace

Json describeFile(const std::string& path, platform::MetadataIndex& index,
                  platform::ContentProbes& probes, const std::function<void(const Json&)>& known) {
    Json reply = {{"ok", true}};
    // The item itself, a link included, as the panel shows it; never a cloud-only file's contents.
    bool cloud = platform::isCloudOnly(path, false);
    reply["inCloud"] = cloud;
    auto type = platform::itemType(path, platform::Links::Examine);
    if (type) {
        if (auto kind = platform::typeDescription(type->contentType)) reply["kind"] = *kind;
        reply["type"] = platform::typeIdentifier(type->contentType);
    }
    if (auto item = index.item(path)) addIndexed(reply, *item);
    if (auto app = platform::defaultApplicationForFile(path)) {
        reply["app"] = {{"name", appName(*app)}, {"path", app->path}};
    }
    // Reading the contents is the one step whose length the file decides: a damaged file of
    // hundreds of megabytes is scanned to its end for the objects it lost.
    if (known) known(reply);
    if (!cloud && type && !type->isFolder) addProbed(reply, path, type, probes);
    return reply;
}

Json describeFileWithin(const std::string& path, std::function<FileReaders()> open,
                        std::chrono::steady_clock::duration limit) {
    struct Known {
        std::mutex lock;
        std::optional<Json> reply;
    };
    auto known = std::make_shared<Known>();
    auto reply = withinDeadline(
        [path, open = std::move(open), known] {
            FileReaders readers = open();
            return describeFile(path, *readers.index, *readers.probes, [known](const Json& so) {
                std::lock_guard hold(known->lock);
                known->reply = so;
            });
        },
        limit);
    if (reply) return *reply;
    std::lock_guard hold(known->lock);
    if (known->reply) return *known->reply;
    return {{"ok", true}, {"inCloud", platform::isCloudOnly(path, false)}};
}

void fileInfo(const Args&) {
    auto request = readStdinJSON();
    auto path = request ? stringField(*request, "path") : std::nullopt;
    if (!path || holdsNul(*path)) {
        emit({{"ok", false}, {"error", "bad-request"}});
        return;
    }
    // The type registry reads the user's MIME database and application folders with blocking
    // opens: past its time limit the reply says only what needs none of it.
    emit(describeFileWithin(
        *path,
        [] {
            return FileReaders{platform::desktopMetadataIndex(), platform::fileContentProbes()};
        },
        REGISTRY_TIMEOUT));
}

}  // namespace tw
