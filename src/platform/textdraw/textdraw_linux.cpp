#include "platform/textdraw/textdraw.h"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <cstring>
#include <string>

namespace tw::platform {

// The picture owns a snapshot surface; nobody draws on it again.
struct Picture::Data {
    cairo_surface_t* surface = nullptr;
    explicit Data(cairo_surface_t* s) : surface(s) {}
    ~Data() { cairo_surface_destroy(surface); }
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
};

int Picture::width() const {
    return data_ ? cairo_image_surface_get_width(data_->surface) : 0;
}
int Picture::height() const {
    return data_ ? cairo_image_surface_get_height(data_->surface) : 0;
}
int Picture::stride() const {
    return data_ ? cairo_image_surface_get_stride(data_->surface) : 0;
}
const uint8_t* Picture::pixels() const {
    return data_ ? cairo_image_surface_get_data(data_->surface) : nullptr;
}

namespace {

// Text is laid out with unhinted metrics so that positions and widths scale with the size and do
// not snap to whole pixels: the line boxes land where they are asked to be.
void setTextOptions(PangoContext* pango) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(pango, options);
    cairo_font_options_destroy(options);
}

bool opaque(const Picture& picture) {
    for (int y = 0; y < picture.height(); ++y) {
        const uint8_t* row = picture.pixels() + static_cast<size_t>(y) * picture.stride();
        for (int x = 0; x < picture.width(); ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, row + static_cast<size_t>(x) * 4, 4);
            if ((pixel >> 24) != 0xff) return false;
        }
    }
    return true;
}

// The picture as a cairo source. An opaque picture is shown to cairo as having no alpha at all
// (same pixels, same memory): cairo's PDF writer then skips its transparency analysis and soft
// mask, which cost three times the rest of a drawn page.
cairo_surface_t* sourceFor(const Picture& picture) {
    cairo_surface_t* surface = picture.data().surface;
    if (!opaque(picture)) return cairo_surface_reference(surface);
    cairo_surface_t* view = cairo_image_surface_create_for_data(
        const_cast<uint8_t*>(picture.pixels()), CAIRO_FORMAT_RGB24, picture.width(),
        picture.height(), picture.stride());
    // The view borrows the picture's memory: it keeps the picture alive for as long as cairo
    // keeps the view (a PDF writer may hold it until the page or the document ends).
    static cairo_user_data_key_t owner;
    auto* kept = new Picture(picture);
    auto release = [](void* data) { delete static_cast<Picture*>(data); };
    if (cairo_surface_set_user_data(view, &owner, kept, release) != CAIRO_STATUS_SUCCESS) {
        delete kept;
        cairo_surface_destroy(view);
        return cairo_surface_reference(surface);
    }
    return view;
}

std::string validUtf8(std::string_view text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return std::string(text);
    }
    gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result(fixed);
    g_free(fixed);
    return result;
}

}  // namespace

Canvas::Canvas(cairo_t* context, bool owned) : context_(context), owned_(owned) {}

Canvas::Canvas(Canvas&& other) noexcept : context_(other.context_), owned_(other.owned_) {
    other.context_ = nullptr;
    other.owned_ = false;
}

Canvas::~Canvas() {
    if (owned_ && context_ != nullptr) cairo_destroy(context_);
}

std::optional<Canvas> Canvas::bitmap(int width, int height) {
    if (width < 1 || height < 1 || width > BITMAP_MAX_SIDE || height > BITMAP_MAX_SIDE) {
        return std::nullopt;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    cairo_t* context = cairo_create(surface);
    cairo_surface_destroy(surface);  // the context holds it
    if (cairo_status(context) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(context);
        return std::nullopt;
    }
    cairo_translate(context, 0, height);
    cairo_scale(context, 1, -1);
    return Canvas(context, true);
}

Canvas Canvas::onCairo(cairo_t* context, double height) {
    cairo_translate(context, 0, height);
    cairo_scale(context, 1, -1);
    return Canvas(context, false);
}

void Canvas::fillWhite() {
    if (context_ == nullptr) return;
    cairo_save(context_);
    cairo_set_source_rgb(context_, 1, 1, 1);
    cairo_set_operator(context_, CAIRO_OPERATOR_SOURCE);
    cairo_paint(context_);
    cairo_restore(context_);
}

void Canvas::translate(double x, double y) {
    if (context_ != nullptr) cairo_translate(context_, x, y);
}

void Canvas::rotate(double radians) {
    if (context_ != nullptr) cairo_rotate(context_, radians);
}

void Canvas::scale(double x, double y) {
    if (context_ != nullptr) cairo_scale(context_, x, y);
}

void Canvas::drawPicture(const Picture& picture, double x, double y, double width, double height) {
    if (context_ == nullptr || picture.width() == 0 || picture.height() == 0) return;
    cairo_save(context_);
    cairo_translate(context_, x, y + height);
    cairo_scale(context_, width / picture.width(), -height / picture.height());
    cairo_surface_t* source = sourceFor(picture);
    cairo_set_source_surface(context_, source, 0, 0);
    cairo_pattern_set_extend(cairo_get_source(context_), CAIRO_EXTEND_PAD);
    cairo_rectangle(context_, 0, 0, picture.width(), picture.height());
    cairo_fill(context_);
    cairo_restore(context_);
    cairo_surface_destroy(source);
}

void Canvas::drawText(std::string_view text, double size, double x, double y) {
    if (context_ == nullptr) return;
    PangoLayout* layout = pango_cairo_create_layout(context_);
    setTextOptions(pango_layout_get_context(layout));
    pango_layout_context_changed(layout);
    PangoFontDescription* font = pango_font_description_from_string("sans-serif");
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    std::string valid = validUtf8(text);
    pango_layout_set_text(layout, valid.data(), static_cast<int>(valid.size()));

    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    cairo_save(context_);
    cairo_translate(context_, x, y);
    cairo_scale(context_, 1, -1);  // text is laid out downward from its top
    cairo_move_to(context_, 0, -static_cast<double>(logical.y + logical.height) / PANGO_SCALE);
    cairo_set_source_rgb(context_, 0, 0, 0);
    pango_cairo_show_layout(context_, layout);
    cairo_restore(context_);
    g_object_unref(layout);
}

Picture Canvas::finish() {
    if (context_ == nullptr) return Picture(nullptr);
    cairo_surface_t* target = cairo_get_target(context_);
    bool isBitmap = owned_ && cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE;
    if (isBitmap) {
        cairo_surface_flush(target);
        cairo_surface_reference(target);
    }
    if (owned_) cairo_destroy(context_);
    context_ = nullptr;
    if (!isBitmap) return Picture(nullptr);
    return Picture(std::make_shared<const Picture::Data>(target));
}

}  // namespace tw::platform
