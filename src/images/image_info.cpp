/*
 * Answers whether a picture holds a location and whether it holds other private details, by
 * handing its properties to privateKeys. A bad request and a picture that cannot be read get the
 * same `unreadable` reply, so callers cannot tell them apart.
 */
#include "images/image_info.h"

#include "core/bytes_text.h"
#include "core/request.h"
#include "images/private_metadata.h"
#include "platform/imagemeta/imagemeta.h"

namespace tw {

namespace {

void replyUnreadable() {
    emit({{"ok", false}, {"error", "unreadable"}});
}

}  // namespace

void imageInfo(const Args&) {
    auto document = readStdinJSON();
    auto path = document ? stringField(*document, "path") : std::nullopt;
    if (!path || holdsNul(*path)) return replyUnreadable();
    // Headers and metadata only: the pixels are never decoded.
    auto picture = platform::readPictureMetadata(*path);
    if (!picture) return replyUnreadable();
    PrivateKinds kinds = privateKeys(picture->properties);
    emit({{"ok", true}, {"location", kinds.location}, {"details", kinds.details}});
}

}  // namespace tw
