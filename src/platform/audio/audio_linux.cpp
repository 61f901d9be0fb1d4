#include "platform/audio/audio.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace tw::platform {

namespace {

// Decoders seeking to a frame start this many frames earlier and decode up to it, so that their
// state there equals a decode from the start. MP3 frames borrow bits from up to 511 bytes of
// earlier frames (the bit reservoir) and the synthesis filter carries history: 32 frames of 1152
// samples were measured to be bit-exact, fewer are not. AAC's overlapped transform needs one frame
// (1024 samples, 2048 with spectral band replication); two such frames are taken to be safe. The
// lossless and PCM formats restart exactly at every packet.
constexpr int64_t MP3_PRE_ROLL = 32 * 1152;
constexpr int64_t AAC_PRE_ROLL = 2 * 2048;

// Decoding errors tolerated in a row while decoding the pre-roll of a seek, where a decoder that
// lacks the data before the seek point may complain about its first frames.
constexpr int PRE_ROLL_ERRORS = 64;

// The containers a sound file comes in. Others are refused, above all the ones whose contents name
// further files or URLs to open (playlists, concatenation lists, manifests, image sequences): a
// file's contents must not decide what else gets read.
constexpr const char* AUDIO_CONTAINERS =
    "aac,ac3,aiff,amr,amrnb,amrwb,ape,asf,au,avi,caf,dsf,dts,dtshd,eac3,flac,flv,iff,loas,matroska,"
    "mlp,mov,mp3,mpc,mpc8,mpeg,mpegts,ogg,oma,qcp,rm,shn,tak,truehd,tta,voc,w64,wav,wv,xwma";

// Seeks ask the demuxer for the packet at or before a time: MP3's table of contents and fast
// seeking both land off target, so neither is used. Only local files are read.
constexpr const char* DEMUXER_OPTIONS[][2] = {
    {"usetoc", "0"}, {"protocol_whitelist", "file"}, {"format_whitelist", AUDIO_CONTAINERS}};

constexpr int64_t UNKNOWN = std::numeric_limits<int64_t>::min();

// A decode may end this many seconds short of the length a file states without being taken as cut
// off: stated lengths include the encoder's padding, which decoders trim.
constexpr int64_t LENGTH_SLACK_SECONDS = 1;

// Code and text of the failure reported for a file that ends well before its stated length.
constexpr int CUT_OFF = AVERROR_INVALIDDATA;
constexpr const char* CUT_OFF_TEXT = "The file ends before its stated length.";
constexpr const char* NOT_AUDIO_TEXT = "The file is not audio in a format that can be read.";

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0) return "Unknown error " + std::to_string(code);
    return text;
}

AudioError failure(int code, std::string message = {}) {
    return {code, message.empty() ? errorText(code) : std::move(message)};
}

// Failures to recognise a file come as "Invalid argument" or "Invalid data found when processing
// input"; to the person who chose the file they mean that it is not audio that can be read.
AudioError openFailure(int code) {
    if (code == AVERROR(EINVAL) || code == AVERROR_INVALIDDATA)
        return failure(code, NOT_AUDIO_TEXT);
    return failure(code);
}

void quietLibraries() {
    // FFmpeg logs to standard error, where only debug lines may go.
    static std::atomic<bool> done{false};
    if (!done.exchange(true)) av_log_set_level(AV_LOG_QUIET);
}

// The library's own opener, kept to hand the allowed opening on to it.
using IoOpen = int (*)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);
std::atomic<IoOpen> libraryOpen{nullptr};

// Containers may name other files and URLs (playlists, concatenation lists, references to media
// elsewhere). A waveform of one file reads that file and nothing else.
int openOnlyTheFile(AVFormatContext* format, AVIOContext** io, const char* url, int flags,
                    AVDictionary** options) {
    const auto* allowed = static_cast<const std::string*>(format->opaque);
    IoOpen open = libraryOpen.load();
    if (!allowed || !open || !url || *allowed != url) return AVERROR(EPERM);
    return open(format, io, url, flags, options);
}

uint32_t formatIdentifier(const AVCodecParameters& codec) {
    switch (codec.codec_id) {
        case AV_CODEC_ID_MP3:
            return AUDIO_FORMAT_MP3;
        case AV_CODEC_ID_MP2:
            return audioFormatCode(".mp2");
        case AV_CODEC_ID_MP1:
            return audioFormatCode(".mp1");
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_AAC_LATM:
            if (codec.profile == FF_PROFILE_AAC_HE) return AUDIO_FORMAT_HE_AAC;
            if (codec.profile == FF_PROFILE_AAC_HE_V2) return AUDIO_FORMAT_HE_AAC_V2;
            return AUDIO_FORMAT_AAC;
        case AV_CODEC_ID_ALAC:
            return AUDIO_FORMAT_ALAC;
        case AV_CODEC_ID_FLAC:
            return AUDIO_FORMAT_FLAC;
        case AV_CODEC_ID_PCM_MULAW:
            return audioFormatCode("ulaw");
        case AV_CODEC_ID_PCM_ALAW:
            return audioFormatCode("alaw");
        case AV_CODEC_ID_AC3:
            return audioFormatCode("ac-3");
        case AV_CODEC_ID_EAC3:
            return audioFormatCode("ec-3");
        case AV_CODEC_ID_OPUS:
            return audioFormatCode("opus");
        default:
            break;
    }
    if (codec.codec_id >= AV_CODEC_ID_FIRST_AUDIO && codec.codec_id < AV_CODEC_ID_ADPCM_IMA_QT) {
        return AUDIO_FORMAT_LINEAR_PCM;  // the PCM codes come first among the audio codes
    }
    return 0;
}

int64_t preRollFor(uint32_t format) {
    if (format == AUDIO_FORMAT_MP3) return MP3_PRE_ROLL;
    if (format == AUDIO_FORMAT_AAC || format == AUDIO_FORMAT_HE_AAC ||
        format == AUDIO_FORMAT_HE_AAC_V2) {
        return AAC_PRE_ROLL;
    }
    return 0;
}

bool sameLayout(const AVChannelLayout& a, const AVChannelLayout& b) {
    return av_channel_layout_compare(&a, &b) == 0;
}

// A layout the resampler can mix from or to: the default layout for a count without a known order.
int usableLayout(const AVChannelLayout& from, AVChannelLayout& to) {
    if (from.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&to, from.nb_channels);
        return 0;
    }
    return av_channel_layout_copy(&to, &from);
}

// RIFF sizes that mean "not known" (written by a program that could not go back to fill them in).
constexpr uint32_t RIFF_SIZE_UNKNOWN[] = {0, 0xFFFFFFFF};
// Chunks looked at before the data chunk; WAV files carry a handful.
constexpr int RIFF_MAX_CHUNKS = 64;

uint32_t littleEndian32(const unsigned char* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

// The size in bytes of the sound a RIFF WAV file's header states, when it states one.
std::optional<int64_t> waveDataBytes(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<int64_t> found;
    unsigned char head[12];
    off_t at = sizeof head;
    if (pread(fd, head, sizeof head, 0) == sizeof head && std::memcmp(head, "RIFF", 4) == 0 &&
        std::memcmp(head + 8, "WAVE", 4) == 0) {
        for (int i = 0; i < RIFF_MAX_CHUNKS; ++i) {
            unsigned char chunk[8];
            if (pread(fd, chunk, sizeof chunk, at) != sizeof chunk) break;
            uint32_t size = littleEndian32(chunk + 4);
            if (std::memcmp(chunk, "data", 4) == 0) {
                if (size != RIFF_SIZE_UNKNOWN[0] && size != RIFF_SIZE_UNKNOWN[1]) found = size;
                break;
            }
            at += static_cast<off_t>(sizeof chunk) + size + (size & 1);
        }
    }
    close(fd);
    return found;
}

}  // namespace

// Everything FFmpeg keeps for one open file, and the decoded frames not yet delivered.
struct AudioFile::Decoder {
    std::string path;
    std::string url;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    AVRational timeBase{0, 1};
    int64_t startTime = 0;

    uint32_t channels = 0;
    int rate = 0;
    int64_t length = 0;
    bool lengthStated = false;  // read from the file, not guessed from its size and bit rate
    uint32_t formatID = 0;
    int64_t preRoll = 0;
    AVChannelLayout outLayout{};

    // Conversion of frames that are not already non-interleaved float in the file's layout.
    SwrContext* swr = nullptr;
    int swrFormat = -1;
    int swrRate = 0;
    AVChannelLayout swrLayout{};
    bool swrDrained = false;
    std::vector<float> staging;
    int64_t stagingFrames = 0;

    // Decoded samples waiting for a read: `pendingCount` frames from `pending[c]` on.
    std::vector<const float*> pending;
    int64_t pendingCount = 0;

    int64_t position = 0;
    int64_t damaged = 0;  // packets and frames skipped as damaged since opening or the last seek
    int lastDamage = 0;   // the decoder's word on the last of them
    bool decodedAny = false;  // any frame decoded since opening
    bool touched = false;     // anything decoded or sought since opening
    bool inputEnded = false;  // the demuxer is done and the decoder told so
    bool ended = false;       // every frame delivered
    AudioError deferred;      // a failure met after frames that a read still delivered

    // Frames skipped as damaged count as missing here too: past LENGTH_SLACK_SECONDS of them the
    // reply says that the peaks do not cover the whole file. A length guessed from the file's size
    // and bit rate says nothing of a sound file, but much of a damaged one: garbage in the place
    // of the sound is what makes it end early.
    bool cutOff(int64_t delivered) const {
        if ((!lengthStated && damaged == 0) || position < 0) return false;
        return position + delivered + LENGTH_SLACK_SECONDS * rate < length;
    }

    ~Decoder() {
        swr_free(&swr);
        av_channel_layout_uninit(&swrLayout);
        av_channel_layout_uninit(&outLayout);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    int openContainer(AudioError& error);
    int openDecoder(AudioError& error);
    bool skipDamage(int rc);
    int receiveFrame();
    int convertFrame();
    int drainResampler();
    std::vector<uint8_t*> stagingPlanes(int frames);
    int decodeNext(int64_t& start);
    int64_t frameStart() const;
    void resetAfterSeek();
    void skipPending(int64_t frames);
    void discardFromStart(int64_t target);
    void discardAfterSeek(int64_t target);
};

int AudioFile::Decoder::openContainer(AudioError& error) {
    format = avformat_alloc_context();
    if (!format) {
        error = failure(AVERROR(ENOMEM));
        return AVERROR(ENOMEM);
    }
    IoOpen expected = nullptr;
    libraryOpen.compare_exchange_strong(expected, format->io_open);
    format->io_open = openOnlyTheFile;
    format->opaque = &url;
    AVDictionary* options = nullptr;
    for (const auto& [key, value] : DEMUXER_OPTIONS)
        av_dict_set(&options, key, value, 0);
    int rc = avformat_open_input(&format, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) {
        error = openFailure(rc);
        return rc;
    }
    rc = avformat_find_stream_info(format, nullptr);
    if (rc < 0) {
        error = openFailure(rc);
        return rc;
    }
    return 0;
}

int AudioFile::Decoder::openDecoder(AudioError& error) {
    const AVCodec* decoder = nullptr;
    stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream == AVERROR_STREAM_NOT_FOUND) return 0;  // no audio: 0 channels
    if (stream < 0 || !decoder) {
        error = failure(stream < 0 ? stream : AVERROR_DECODER_NOT_FOUND);
        return -1;
    }
    AVStream* st = format->streams[stream];
    codec = avcodec_alloc_context3(decoder);
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (!codec || !packet || !frame) {
        error = failure(AVERROR(ENOMEM));
        return -1;
    }
    int rc = avcodec_parameters_to_context(codec, st->codecpar);
    if (rc < 0) {
        error = failure(rc);
        return rc;
    }
    // Frame timestamps must move with the samples the decoder trims, or positions after a seek
    // cannot be told; that needs the stream's time base on the decoder.
    codec->pkt_timebase = st->time_base;
    codec->thread_count = 1;
    codec->request_sample_fmt = AV_SAMPLE_FMT_FLTP;
    rc = avcodec_open2(codec, decoder, nullptr);
    if (rc < 0) {
        error = failure(rc);
        return rc;
    }
    int count = codec->ch_layout.nb_channels;
    if (count <= 0) return 0;
    if (static_cast<uint32_t>(count) > AUDIO_MAX_CHANNELS) {
        error = failure(AVERROR(ENOTSUP), "The file has more channels than can be shown.");
        return -1;
    }
    if (codec->sample_rate <= 0 || st->time_base.num <= 0 || st->time_base.den <= 0) {
        error = failure(AVERROR_INVALIDDATA, "The file states no sample rate.");
        return -1;
    }
    rc = usableLayout(codec->ch_layout, outLayout);
    if (rc < 0) {
        error = failure(rc);
        return rc;
    }
    channels = static_cast<uint32_t>(count);
    rate = codec->sample_rate;
    timeBase = st->time_base;
    startTime = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        length = av_rescale_q(st->duration, timeBase, AVRational{1, rate});
    } else if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
        length = av_rescale(format->duration, rate, AV_TIME_BASE);
    }
    length = std::max<int64_t>(length, 0);
    lengthStated = length > 0 && format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
    if (std::string_view(format->iformat->name) == "wav" && codec->block_align > 0) {
        // The demuxer states no length for a WAV whose data runs past the end of the file: the
        // size its header gives is the length it was written with.
        if (auto bytes = waveDataBytes(path); bytes && *bytes / codec->block_align > length) {
            length = *bytes / codec->block_align;
            lengthStated = true;
        }
    }
    formatID = formatIdentifier(*st->codecpar);
    preRoll = preRollFor(formatID);
    pending.assign(channels, nullptr);
    return 0;
}

// A packet or frame the decoder rejected: skipped, as FFmpeg's own tools skip it, so that a few
// damaged bytes cost the sound they held and no more. False for a failure that is no damage of
// the file (memory ran out), which ends the decoding.
bool AudioFile::Decoder::skipDamage(int rc) {
    if (rc == AVERROR(ENOMEM)) return false;
    ++damaged;
    lastDamage = rc;
    return true;
}

// The next decoded frame into `frame`: 0, AVERROR_EOF after the last, or a failure.
int AudioFile::Decoder::receiveFrame() {
    for (;;) {
        int rc = avcodec_receive_frame(codec, frame);
        if (rc == 0 || rc == AVERROR_EOF) return rc;
        if (rc != AVERROR(EAGAIN)) {
            if (!skipDamage(rc)) return rc;
            continue;
        }
        if (inputEnded) return AVERROR_EOF;
        rc = av_read_frame(format, packet);
        if (rc == AVERROR_EOF) {
            inputEnded = true;
            avcodec_send_packet(codec, nullptr);
            continue;
        }
        if (rc < 0) return rc;  // the file cannot be read on
        if (packet->stream_index == stream) rc = avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
        if (rc < 0 && rc != AVERROR(EAGAIN) && !skipDamage(rc)) return rc;
    }
}

// Makes the decoded `frame` pending, converted to non-interleaved float in the file's layout and
// rate when it is not that already.
int AudioFile::Decoder::convertFrame() {
    int count = frame->nb_samples;
    pendingCount = 0;
    if (count <= 0) return 0;
    bool native = frame->format == AV_SAMPLE_FMT_FLTP &&
                  frame->ch_layout.nb_channels == static_cast<int>(channels) &&
                  frame->sample_rate == rate;
    if (native && !swr) {
        for (uint32_t c = 0; c < channels; ++c) {
            pending[c] = reinterpret_cast<const float*>(frame->extended_data[c]);
        }
        pendingCount = count;
        return 0;
    }
    if (frame->ch_layout.nb_channels <= 0 || frame->sample_rate <= 0) return AVERROR_INVALIDDATA;
    AVChannelLayout in{};
    int rc = usableLayout(frame->ch_layout, in);
    if (rc < 0) return rc;
    if (!swr || swrFormat != frame->format || swrRate != frame->sample_rate ||
        !sameLayout(swrLayout, in)) {
        swr_free(&swr);
        rc = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLTP, rate, &in,
                                 static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                 nullptr);
        if (rc >= 0) rc = swr_init(swr);
        if (rc < 0) {
            av_channel_layout_uninit(&in);
            swr_free(&swr);
            return rc;
        }
        swrFormat = frame->format;
        swrRate = frame->sample_rate;
        av_channel_layout_uninit(&swrLayout);
        av_channel_layout_copy(&swrLayout, &in);
    }
    av_channel_layout_uninit(&in);
    int room = swr_get_out_samples(swr, count);
    if (room < 0) return room;
    std::vector<uint8_t*> out = stagingPlanes(room);
    int got = swr_convert(swr, out.data(), room, const_cast<const uint8_t**>(frame->extended_data),
                          count);
    if (got < 0) return got;
    for (uint32_t c = 0; c < channels; ++c)
        pending[c] = reinterpret_cast<const float*>(out[c]);
    pendingCount = got;
    return 0;
}

// One plane per channel in the reusable staging buffer, grown to hold `frames` frames.
std::vector<uint8_t*> AudioFile::Decoder::stagingPlanes(int frames) {
    if (frames > stagingFrames) {
        staging.resize(static_cast<size_t>(frames) * channels);
        stagingFrames = frames;
    }
    std::vector<uint8_t*> planes(channels);
    for (uint32_t c = 0; c < channels; ++c) {
        planes[c] =
            reinterpret_cast<uint8_t*>(staging.data() + static_cast<size_t>(c) * stagingFrames);
    }
    return planes;
}

// What a resampler still holds at the end of the stream.
int AudioFile::Decoder::drainResampler() {
    if (!swr || swrDrained || swrRate == rate) return AVERROR_EOF;
    swrDrained = true;
    int room = swr_get_out_samples(swr, 0);
    if (room <= 0) return AVERROR_EOF;
    std::vector<uint8_t*> out = stagingPlanes(room);
    int got = swr_convert(swr, out.data(), room, nullptr, 0);
    if (got <= 0) return AVERROR_EOF;
    for (uint32_t c = 0; c < channels; ++c)
        pending[c] = reinterpret_cast<const float*>(out[c]);
    pendingCount = got;
    return 0;
}

// The first frame index of the decoded `frame`, from its timestamp; UNKNOWN without one.
int64_t AudioFile::Decoder::frameStart() const {
    int64_t ts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) return UNKNOWN;
    return av_rescale_q(ts - startTime, timeBase, AVRational{1, rate});
}

// Decodes until samples are pending: 0 with the frame index of the first (UNKNOWN when the frame
// has no timestamp), AVERROR_EOF at the end, or a failure.
int AudioFile::Decoder::decodeNext(int64_t& start) {
    touched = true;
    for (;;) {
        int rc = receiveFrame();
        if (rc == AVERROR_EOF) {
            start = UNKNOWN;
            // A file whose every packet was rejected holds no sound this decoder can read.
            if (!decodedAny && damaged > 0) return lastDamage;
            return drainResampler();
        }
        if (rc < 0) return rc;
        rc = convertFrame();
        if (rc < 0) return rc;
        if (pendingCount == 0) continue;
        decodedAny = true;
        start = frameStart();
        return 0;
    }
}

void AudioFile::Decoder::resetAfterSeek() {
    avcodec_flush_buffers(codec);
    swr_free(&swr);
    swrDrained = false;
    pendingCount = 0;
    inputEnded = false;
    ended = false;
    deferred = {};
    touched = true;
}

void AudioFile::Decoder::skipPending(int64_t frames) {
    for (auto& plane : pending)
        plane += frames;
    pendingCount -= frames;
}

// From a decoder that has read nothing: decoding from the start and dropping frames gives exactly
// what a read from the start gives, with no seek at all.
void AudioFile::Decoder::discardFromStart(int64_t target) {
    int64_t left = target;
    while (left > 0) {
        int64_t start = 0;
        if (pendingCount == 0 && decodeNext(start) != 0) {
            position = -1;
            return;
        }
        int64_t drop = std::min(left, pendingCount);
        skipPending(drop);
        left -= drop;
    }
    position = target;
}

// After a seek to a point before `target`: decodes the pre-roll and drops it, locating every frame
// by its timestamp. The position stays -1 unless the target is reached exactly.
void AudioFile::Decoder::discardAfterSeek(int64_t target) {
    position = -1;
    int errors = 0;
    for (;;) {
        int64_t start = 0;
        int rc = decodeNext(start);
        if (rc == AVERROR(EIO) || rc == AVERROR_EOF) return;
        if (rc < 0) {
            if (++errors > PRE_ROLL_ERRORS) return;
            continue;
        }
        errors = 0;
        if (start == UNKNOWN) return;
        if (start > target) {
            position = start;  // landed past the target: the seek did not take
            return;
        }
        if (start + pendingCount <= target) {
            pendingCount = 0;
            continue;
        }
        skipPending(target - start);
        position = target;
        return;
    }
}

AudioFile::AudioFile(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}
AudioFile::~AudioFile() = default;

std::unique_ptr<AudioFile> AudioFile::open(const std::string& path, AudioError& error) {
    quietLibraries();
    auto decoder = std::make_unique<Decoder>();
    // The "file:" prefix keeps a path that looks like a URL ("http:..."; any "name:...") a path.
    decoder->path = path;
    decoder->url = "file:" + path;
    if (decoder->openContainer(error) < 0) return nullptr;
    if (decoder->openDecoder(error) < 0) return nullptr;
    return std::unique_ptr<AudioFile>(new AudioFile(std::move(decoder)));
}

uint32_t AudioFile::channelCount() const {
    return decoder_->channels;
}
double AudioFile::sampleRate() const {
    return decoder_->rate;
}
int64_t AudioFile::length() const {
    return decoder_->length;
}
uint32_t AudioFile::formatID() const {
    return decoder_->formatID;
}
int64_t AudioFile::framePosition() const {
    return decoder_->position;
}

void AudioFile::setFramePosition(int64_t frame) {
    Decoder& d = *decoder_;
    if (d.channels == 0 || frame < 0 || frame == d.position) return;
    int64_t from = frame - d.preRoll;
    if (from <= 0 && !d.touched) {
        d.discardFromStart(frame);
        return;
    }
    int64_t ts =
        d.startTime + av_rescale_q(std::max<int64_t>(from, 0), AVRational{1, d.rate}, d.timeBase);
    d.resetAfterSeek();
    if (av_seek_frame(d.format, d.stream, ts, AVSEEK_FLAG_BACKWARD) < 0) {
        d.position = -1;
        d.ended = true;
        return;
    }
    d.discardAfterSeek(frame);
    // A decoder started in the middle of a stream rejects frames that lean on what came before;
    // they were part of the pre-roll, not damage of the file.
    d.damaged = 0;
}

int64_t AudioFile::damagedPackets() const {
    return decoder_->damaged;
}

bool AudioFile::read(AudioBuffer& buffer, int64_t frames, AudioError& error) {
    Decoder& d = *decoder_;
    buffer.length_ = 0;
    if (buffer.planes_.size() != d.channels) {
        error = failure(AVERROR(EINVAL), "The buffer does not match the file's channels.");
        return false;
    }
    if (d.deferred.code != 0) {
        error = std::exchange(d.deferred, AudioError{});
        d.ended = true;
        return false;
    }
    int64_t wanted = std::min(frames, buffer.capacity_);
    int64_t delivered = 0;
    while (delivered < wanted && !d.ended) {
        if (d.pendingCount == 0) {
            int64_t start = 0;
            int rc = d.channels == 0 ? AVERROR_EOF : d.decodeNext(start);
            if (rc == 0) continue;
            d.ended = true;
            if (rc == AVERROR_EOF && !d.cutOff(delivered)) break;
            AudioError failed = rc == AVERROR_EOF ? failure(CUT_OFF, CUT_OFF_TEXT) : failure(rc);
            if (delivered > 0) {
                d.deferred = failed;  // the frames decoded so far go out first
                break;
            }
            error = failed;
            return false;
        }
        int64_t n = std::min(d.pendingCount, wanted - delivered);
        for (uint32_t c = 0; c < d.channels; ++c) {
            std::memcpy(buffer.planes_[c] + delivered, d.pending[c],
                        static_cast<size_t>(n) * sizeof(float));
        }
        d.skipPending(n);
        delivered += n;
    }
    buffer.length_ = delivered;
    if (d.position >= 0) d.position += delivered;
    if (delivered == 0 && wanted > 0) {
        error = {0, "The end of the file was reached."};
        return false;
    }
    return true;
}

std::unique_ptr<AudioBuffer> AudioBuffer::make(uint32_t channels, int64_t frameCapacity) {
    if (frameCapacity < 1 || channels > AUDIO_MAX_CHANNELS) return nullptr;
    std::unique_ptr<AudioBuffer> buffer(new (std::nothrow) AudioBuffer);
    if (!buffer) return nullptr;
    auto total = static_cast<size_t>(frameCapacity) * channels;
    buffer->samples_.reset(new (std::nothrow) float[std::max<size_t>(total, 1)]);
    if (!buffer->samples_) return nullptr;
    for (uint32_t c = 0; c < channels; ++c) {
        buffer->planes_.push_back(buffer->samples_.get() + static_cast<size_t>(c) * frameCapacity);
    }
    buffer->capacity_ = frameCapacity;
    return buffer;
}

}  // namespace tw::platform
