#include "platform/media/media.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/regularfile/regularfile.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace tw::platform {

namespace {

constexpr int IO_BUFFER_BYTES = 64 * 1024;

// Containers of self-contained media files. Playlists and stream formats that name other files
// or URLs (hls, concat, dash, rtsp, sdp, image sequences, ...) are not among them.
constexpr const char* MEDIA_DEMUXERS =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,asf,flv,mpegts,mpeg,mpegvideo,mp3,aac,ac3,eac3,"
    "flac,ogg,wav,w64,aiff,caf,ape,wv,amr,au,dts,truehd,tta,dsf,m4v,h264,hevc,dv,nut,rm,mxf,"
    "ivf,obu,mpc,mpc8,tak,voc";

struct Input {
    int fd = -1;
};

int readPacket(void* opaque, uint8_t* buffer, int size) {
    auto* input = static_cast<Input*>(opaque);
    ssize_t got;
    do {
        got = read(input->fd, buffer, static_cast<size_t>(size));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return AVERROR(errno);
    return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

int64_t seekInput(void* opaque, int64_t offset, int whence) {
    auto* input = static_cast<Input*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat status;
        return fstat(input->fd, &status) == 0 ? status.st_size : AVERROR(errno);
    }
    off_t at = lseek(input->fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

// Demuxers that would open another resource are refused before they do.
int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// The format context and its I/O, freed together.
struct Container {
    Input input;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;

    ~Container() {
        if (format) avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (input.fd >= 0) close(input.fd);
    }

    bool open(const std::string& path) {
        input.fd = openRegularFile(path);
        if (input.fd < 0) return false;
        auto* buffer = static_cast<uint8_t*>(av_malloc(IO_BUFFER_BYTES));
        if (!buffer) return false;
        io = avio_alloc_context(buffer, IO_BUFFER_BYTES, 0, &input, readPacket, nullptr, seekInput);
        if (!io) {
            av_free(buffer);
            return false;
        }
        format = avformat_alloc_context();
        if (!format) return false;
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->io_open = refuseOpen;
        format->format_whitelist = av_strdup(MEDIA_DEMUXERS);
        format->protocol_whitelist = av_strdup("none");
        // On failure avformat_open_input frees the context itself.
        if (avformat_open_input(&format, nullptr, nullptr, nullptr) < 0) {
            format = nullptr;
            return false;
        }
        return avformat_find_stream_info(format, nullptr) >= 0;
    }
};

const AVStream* firstVideoTrack(const AVFormatContext* format) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        return stream;
    }
    return nullptr;
}

// The track's size through its display matrix (16.16 fixed point, [a b u; c d v; x y w]), as an
// affine transform applies to a size: (a w + c h, b w + d h).
void setDisplaySize(const AVStream* stream, MediaFacts& facts) {
    double width = stream->codecpar->width;
    double height = stream->codecpar->height;
    if (width <= 0 || height <= 0) return;
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t)) {
        facts.displayWidth = width;
        facts.displayHeight = height;
        return;
    }
    int32_t matrix[9];
    std::memcpy(matrix, data, sizeof(matrix));
    auto fixed = [](int32_t value) { return value / 65536.0; };
    double a = fixed(matrix[0]), b = fixed(matrix[1]), c = fixed(matrix[3]), d = fixed(matrix[4]);
    facts.displayWidth = a * width + c * height;
    facts.displayHeight = b * width + d * height;
}

}  // namespace

std::optional<MediaFacts> readMediaFacts(const std::string& path) {
    av_log_set_level(AV_LOG_QUIET);
    Container container;
    if (!container.open(path)) return std::nullopt;
    MediaFacts facts;
    const AVFormatContext* format = container.format;
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
        facts.duration = static_cast<double>(format->duration) / AV_TIME_BASE;
    }
    if (const AVStream* video = firstVideoTrack(format)) setDisplaySize(video, facts);
    return facts;
}

}  // namespace tw::platform
