// Drawing surfaces with text in the system's sans-serif font: bitmaps to make pictures from, and
// (through the PDF writer) PDF pages. Coordinates have their origin at the bottom-left corner and
// grow upward, in pixels on a bitmap and in points on a PDF page.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

typedef struct _cairo cairo_t;

namespace tw::platform {

// The largest side a bitmap may have.
constexpr int BITMAP_MAX_SIDE = 32767;

// Drawn pixels, shared and never changed once taken from a canvas.
class Picture {
  public:
    int width() const;
    int height() const;
    // Rows of 32-bit pixels in native byte order, alpha in the high byte, colour premultiplied by
    // alpha; `stride()` bytes from one row to the next.
    const uint8_t* pixels() const;
    int stride() const;

    struct Data;
    explicit Picture(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
    const Data& data() const { return *data_; }

  private:
    std::shared_ptr<const Data> data_;
};

class Canvas {
  public:
    // A new sRGB bitmap with 8 bits per component and alpha, fully transparent; no value when a
    // side is not in 1..BITMAP_MAX_SIDE or the memory cannot be had.
    static std::optional<Canvas> bitmap(int width, int height);
    // A canvas on a cairo context whose user space has its origin at the top-left corner of a
    // surface `height` units high (for the PDF writer). The context stays the caller's.
    static Canvas onCairo(cairo_t* context, double height);

    Canvas(Canvas&& other) noexcept;
    Canvas& operator=(Canvas&&) = delete;
    Canvas(const Canvas&) = delete;
    ~Canvas();

    void fillWhite();
    // Changes of the coordinates for what is drawn afterwards; angles counter-clockwise.
    void translate(double x, double y);
    void rotate(double radians);
    void scale(double x, double y);
    // Draws `picture` (its top row at the top) stretched into the rectangle x, y, width, height.
    void drawPicture(const Picture& picture, double x, double y, double width, double height);
    // Draws one line of text in black in the system's sans-serif font of `size` units, the bottom
    // of the line's box (ascent plus descent) at y, its left edge at x. Text that is not valid
    // UTF-8 is drawn with U+FFFD for its bad bytes; glyphs the font lacks come from fallback fonts
    // or show as boxes. Right-to-left text is laid out right to left from the same left edge.
    void drawText(std::string_view text, double size, double x, double y);
    // Ends the drawing and gives the pixels drawn (without copying them). Bitmaps only: a canvas
    // on a cairo context gives an empty 0 x 0 picture. Calls on a finished canvas do nothing.
    Picture finish();

  private:
    Canvas(cairo_t* context, bool owned);
    cairo_t* context_ = nullptr;
    bool owned_ = false;
};

}  // namespace tw::platform
