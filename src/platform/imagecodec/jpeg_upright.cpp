#include "platform/imagecodec/jpeg_upright.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <system_error>
#include <thread>

namespace tw::platform {

namespace {

// The share of the rows the first thread decodes: the second one still reads (but does not
// transform) the first band's data to reach its own, so it takes fewer rows.
constexpr double FIRST_BAND_SHARE = 0.6;
// Columns placed at a time: the rows of a strip are written down a few output rows at once, so
// that turning a picture a quarter does not touch a new cache line for every pixel.
constexpr JDIMENSION TILE_COLUMNS = 32;

// Where decoded pixel (x, y) goes in the upright picture: `origin + x * dx + y * dy`, in bytes.
struct Placement {
    uint8_t* origin;
    ptrdiff_t dx;
    ptrdiff_t dy;
    int bands;
};

bool transposes(int orientation) {
    return orientation >= 5;
}

// The upright position of stored pixel (x, y) is (ax x + bx y + cx, ay x + by y + cy) for each
// orientation, as EXIF defines them; the picture is `width` x `height` as stored.
Placement placementFor(uint8_t* upright, int orientation, ptrdiff_t width, ptrdiff_t height,
                       int bands) {
    struct Map {
        ptrdiff_t ax, bx, cx, ay, by, cy;
    };
    const ptrdiff_t w = width - 1, h = height - 1;
    const Map maps[] = {
        {1, 0, 0, 0, 1, 0},    // 1: as stored
        {-1, 0, w, 0, 1, 0},   // 2: mirrored left to right
        {-1, 0, w, 0, -1, h},  // 3: turned half way
        {1, 0, 0, 0, -1, h},   // 4: mirrored top to bottom
        {0, 1, 0, 1, 0, 0},    // 5: mirrored along the main diagonal
        {0, -1, h, 1, 0, 0},   // 6: turned a quarter clockwise
        {0, -1, h, -1, 0, w},  // 7: mirrored along the other diagonal
        {0, 1, 0, -1, 0, w},   // 8: turned a quarter anticlockwise
    };
    const Map& m = maps[std::clamp(orientation, 1, 8) - 1];
    const ptrdiff_t uprightWidth = transposes(orientation) ? height : width;
    return {upright + bands * (m.cy * uprightWidth + m.cx), bands * (m.ay * uprightWidth + m.ax),
            bands * (m.by * uprightWidth + m.bx), bands};
}

template <int Bands>
void placeStrip(JSAMPARRAY rows, int count, JDIMENSION y, JDIMENSION width, const Placement& p) {
    for (JDIMENSION left = 0; left < width; left += TILE_COLUMNS) {
        JDIMENSION right = std::min(width, left + TILE_COLUMNS);
        for (int r = 0; r < count; ++r) {
            const uint8_t* in = rows[r] + size_t(left) * Bands;
            uint8_t* out = p.origin + ptrdiff_t(y + JDIMENSION(r)) * p.dy + ptrdiff_t(left) * p.dx;
            for (JDIMENSION x = left; x < right; ++x, in += Bands, out += p.dx) {
                for (int b = 0; b < Bands; ++b)
                    out[b] = in[b];
            }
        }
    }
}

// libjpeg reports errors by calling a function that must not return: it jumps back to the decoding
// function, which gives up. Warnings (corrupt data, a file cut short) are treated the same way.
struct Failure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    // What is read (volatile, as what follows: read again after the jump).
    enum class Stage { Header, Pixels, End };
    volatile Stage stage = Stage::Header;
    // Coded pixels are missing or corrupt: any decoder would make part of the picture up.
    volatile bool damaged = false;
};

Failure& failureOf(j_common_ptr info) {
    return *reinterpret_cast<Failure*>(info->err);
}

[[noreturn]] void failed(j_common_ptr info) {
    std::longjmp(failureOf(info).jump, 1);
}

// The warnings, among the coded pixels, after which libjpeg fills the rest of a segment with grey
// or decodes segments out of place. Bytes skipped there, before a restart marker, are the data of
// a segment whose marker is missing or damaged; skipped after the pixels, before the end marker,
// they lose nothing.
bool losesPixels(int code) {
    return code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE || code == JWRN_ARITH_BAD_CODE ||
           code == JWRN_MUST_RESYNC || code == JWRN_EXTRANEOUS_DATA;
}

void warned(j_common_ptr info, int level) {
    if (level >= 0) return;
    Failure& failure = failureOf(info);
    if (failure.stage == Failure::Stage::Pixels && losesPixels(info->err->msg_code)) {
        failure.damaged = true;
    }
    failed(info);
}

void silent(j_common_ptr) {}

void useFailure(jpeg_decompress_struct& info, Failure& failure) {
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = failed;
    failure.manager.emit_message = warned;
    failure.manager.output_message = silent;
}

// Each decoder reads the file through its own buffer at its own offset, so that the two threads
// share the descriptor and nothing else, and no copy of the whole file is made.
struct FileSource {
    jpeg_source_mgr manager;  // first, so that libjpeg's pointer to it is a pointer to this
    int fd;
    off_t offset;
    JOCTET buffer[64 * 1024];
};

FileSource& sourceOf(j_decompress_ptr info) {
    return *reinterpret_cast<FileSource*>(info->src);
}

// Past the end of the file, the coded pixels read on into an end marker, as from libjpeg's own
// sources: the decoder reads ahead of the bits it needs, so a file without an end marker may still
// hold all its pixels, and one that ends early gets JWRN_HIT_MARKER where bits are missing.
constexpr JOCTET END_MARKER[] = {0xFF, JPEG_EOI};

boolean fillBuffer(j_decompress_ptr info) {
    FileSource& source = sourceOf(info);
    ssize_t got;
    do {
        got = ::pread(source.fd, source.buffer, sizeof source.buffer, source.offset);
    } while (got < 0 && errno == EINTR);
    if (got == 0 &&
        failureOf(reinterpret_cast<j_common_ptr>(info)).stage != Failure::Stage::Header) {
        source.manager.next_input_byte = END_MARKER;
        source.manager.bytes_in_buffer = sizeof END_MARKER;
        return TRUE;
    }
    if (got <= 0) failed(reinterpret_cast<j_common_ptr>(info));
    source.offset += got;
    source.manager.next_input_byte = source.buffer;
    source.manager.bytes_in_buffer = size_t(got);
    return TRUE;
}

void skipBytes(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    FileSource& source = sourceOf(info);
    size_t skipped = size_t(count);
    if (skipped <= source.manager.bytes_in_buffer) {
        source.manager.next_input_byte += skipped;
        source.manager.bytes_in_buffer -= skipped;
        return;
    }
    source.offset += off_t(skipped - source.manager.bytes_in_buffer);
    source.manager.bytes_in_buffer = 0;
}

void nothing(j_decompress_ptr) {}

void readFrom(jpeg_decompress_struct& info, FileSource& source, int fd) {
    source.manager = {nullptr, 0, nothing, fillBuffer, skipBytes, jpeg_resync_to_restart, nothing};
    source.fd = fd;
    source.offset = 0;
    info.src = &source.manager;
}

struct Header {
    JDIMENSION width = 0;
    JDIMENSION height = 0;
    int bands = 0;
    int rowGroup = 0;  // rows of one row of MCUs
    bool operator==(const Header&) const = default;
};

Header headerOf(const jpeg_decompress_struct& info) {
    return {info.image_width, info.image_height, info.num_components,
            info.max_v_samp_factor * DCTSIZE};
}

// A file of several scans (progressive, or a scan per colour component) is decoded into a buffer of
// all its coefficients, twice the size of its pixels, by each thread: those go the general way.
// Arithmetic-coded pixels that end early are completed with grey without a warning: those go the
// general way too, where a file cut short is at least found.
bool takes(const jpeg_decompress_struct& info) {
    if (info.progressive_mode || info.arith_code || info.data_precision != 8) return false;
    if (info.comps_in_scan != info.num_components) return false;
    return (info.num_components == 3 && info.jpeg_color_space == JCS_YCbCr) ||
           (info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE);
}

// Kept out of any function with objects to destroy: the error jump skips destructors.
bool readHeader(int fd, Header& header) {
    jpeg_decompress_struct info;
    Failure failure;
    FileSource source;
    useFailure(info, failure);
    if (setjmp(failure.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    readFrom(info, source, fd);
    jpeg_read_header(&info, TRUE);
    bool taken = takes(info);
    header = headerOf(info);
    jpeg_destroy_decompress(&info);
    return taken;
}

enum class Band { Decoded, Refused, Damaged };

// Decodes rows [first, last) into their upright places. A band that starts lower down skips to a
// row of MCUs above it and decodes from there, so that the rows it keeps are upsampled from the
// same neighbours as in a decoding from the top. Each band reads the header again: a file rewritten
// since `expected` was read is given up, as its rows would not fit the pixels made for it.
Band decodeBand(int fd, JDIMENSION first, JDIMENSION last, const Header& expected,
                const Placement& place) {
    jpeg_decompress_struct info;
    Failure failure;
    FileSource source;
    useFailure(info, failure);
    if (setjmp(failure.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return failure.damaged ? Band::Damaged : Band::Refused;
    }
    jpeg_create_decompress(&info);
    readFrom(info, source, fd);
    jpeg_read_header(&info, TRUE);
    if (!takes(info) || headerOf(info) != expected) failed(reinterpret_cast<j_common_ptr>(&info));
    info.out_color_space = place.bands == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    if (info.output_components != place.bands) failed(reinterpret_cast<j_common_ptr>(&info));
    failure.stage = Failure::Stage::Pixels;
    JDIMENSION group = JDIMENSION(expected.rowGroup);
    JDIMENSION start = first >= 2 * group ? (first / group - 1) * group : 0;
    if (start > 0 && jpeg_skip_scanlines(&info, start) != start) {
        failed(reinterpret_cast<j_common_ptr>(&info));
    }
    constexpr int STRIP = 16;
    JSAMPARRAY strip =
        (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                  info.output_width * JDIMENSION(place.bands), STRIP);
    while (info.output_scanline < last) {
        JDIMENSION y = info.output_scanline;
        JDIMENSION wanted = std::min<JDIMENSION>(STRIP, last - y);
        JDIMENSION count = 0;
        while (count < wanted) {
            JDIMENSION read = jpeg_read_scanlines(&info, strip + count, wanted - count);
            if (read == 0) failed(reinterpret_cast<j_common_ptr>(&info));
            count += read;
        }
        JDIMENSION skipped = y < first ? std::min(first - y, count) : 0;
        if (place.bands == 3) {
            placeStrip<3>(strip + skipped, int(count - skipped), y + skipped, info.output_width,
                          place);
        } else {
            placeStrip<1>(strip + skipped, int(count - skipped), y + skipped, info.output_width,
                          place);
        }
    }
    // The last band reads on to the end marker.
    failure.stage = Failure::Stage::End;
    if (last == info.output_height) {
        jpeg_finish_decompress(&info);
    } else {
        jpeg_abort_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    return Band::Decoded;
}

}  // namespace

UprightDecoding decodeJpegUpright(int fd, int orientation, uint64_t maxBytes) {
    Header header;
    if (orientation < 1 || orientation > 8 || !readHeader(fd, header)) return {};
    uint64_t size = uint64_t(header.width) * header.height * uint64_t(header.bands);
    if (size == 0 || size > maxBytes) return {};
    UprightPixels pixels;
    pixels.data.reset(new (std::nothrow) uint8_t[size]);
    if (!pixels.data) return {};
    bool turns = transposes(orientation);
    pixels.width = int(turns ? header.height : header.width);
    pixels.height = int(turns ? header.width : header.height);
    pixels.bands = header.bands;
    Placement place =
        placementFor(pixels.data.get(), orientation, header.width, header.height, header.bands);

    JDIMENSION group = JDIMENSION(header.rowGroup);
    JDIMENSION split = JDIMENSION(header.height * FIRST_BAND_SHARE) / group * group;
    if (header.height < 4 * group) split = header.height;
    Band bottomBand = Band::Decoded;
    auto decodeBottom = [&] { bottomBand = decodeBand(fd, split, header.height, header, place); };
    std::thread bottom;
    if (split < header.height) {
        try {
            bottom = std::thread(decodeBottom);
        } catch (const std::system_error&) {
            decodeBottom();  // no thread to be had: one after the other
        }
    }
    Band topBand = decodeBand(fd, 0, split, header, place);
    if (bottom.joinable()) bottom.join();
    if (topBand == Band::Damaged || bottomBand == Band::Damaged) return {.damaged = true};
    if (topBand != Band::Decoded || bottomBand != Band::Decoded) return {};
    return {.pixels = std::move(pixels)};
}

}  // namespace tw::platform
