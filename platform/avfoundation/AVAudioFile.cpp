#include "avfoundation/AVAudioFile.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "avfoundation/FfmpegError.hpp"
#include "avfoundation/PCMSamples.hpp"
#include "tavro/AudioLimits.hpp"

namespace platform::avfoundation {

using detail::ffmpegError;

namespace {

void quietLibraries() {
    // Failures reach callers as errors; the libraries' own chatter would only clutter stderr.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

template <typename T>
void deinterleave(const AVFrame* f, int channels, bool planar, float scale, float offset,
                  std::vector<std::vector<float>>& out) {
    const int n = f->nb_samples;
    for (int c = 0; c < channels; ++c) {
        auto& dst = out[std::size_t(c)];
        const std::size_t base = dst.size();
        dst.resize(base + std::size_t(n));
        if (planar) {
            const T* src = reinterpret_cast<const T*>(f->extended_data[c]);
            for (int i = 0; i < n; ++i) dst[base + std::size_t(i)] = (static_cast<float>(src[i]) - offset) * scale;
        } else {
            const T* src = reinterpret_cast<const T*>(f->extended_data[0]) + c;
            for (int i = 0; i < n; ++i)
                dst[base + std::size_t(i)] = (static_cast<float>(src[std::size_t(i) * std::size_t(channels)]) - offset) * scale;
        }
    }
}

// Demuxer and decoder of one audio track, producing float planes.
class Decoder {
public:
    Decoder(const std::string& path) : path_(path) {
        quietLibraries();
        int rc = avformat_open_input(&fmt_, path.c_str(), nullptr, nullptr);
        if (rc < 0) fail(rc, "The audio file at " + path + " could not be opened: " + ffmpegError(rc));
        rc = avformat_find_stream_info(fmt_, nullptr);
        if (rc < 0) fail(rc, "The audio file at " + path + " could not be read: " + ffmpegError(rc));
        const AVCodec* codec = nullptr;
        stream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (stream_ < 0 || !codec)
            fail(kAudioFileInvalidFileError, "The file at " + path + " holds no audio track that can be decoded");
        AVStream* st = fmt_->streams[stream_];
        for (unsigned i = 0; i < fmt_->nb_streams; ++i)
            if (int(i) != stream_) fmt_->streams[i]->discard = AVDISCARD_ALL;
        dec_ = avcodec_alloc_context3(codec);
        if (!dec_) fail(AVERROR(ENOMEM), "Out of memory opening " + path);
        rc = avcodec_parameters_to_context(dec_, st->codecpar);
        if (rc >= 0) rc = avcodec_open2(dec_, codec, nullptr);
        if (rc < 0) fail(rc, "The audio track of " + path + " could not be decoded: " + ffmpegError(rc));
        channels_ = dec_->ch_layout.nb_channels;
        rate_ = dec_->sample_rate;
        if (channels_ <= 0 || rate_ <= 0)
            fail(kAudioFileInvalidFileError, "The audio track of " + path + " has no valid sample rate or channel count");
        pkt_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!pkt_ || !frame_) fail(AVERROR(ENOMEM), "Out of memory opening " + path);
        planes_.resize(std::size_t(channels_));
    }
    ~Decoder() { release(); }

    int channels() const { return channels_; }
    int rate() const { return rate_; }
    AVStream* stream() const { return fmt_->streams[stream_]; }
    const AVFormatContext* formatContext() const { return fmt_; }
    const AVCodecParameters* parameters() const { return stream()->codecpar; }

    // Decodes until at least `want` frames are buffered or the track ends. Returns false at the end.
    // Packets the decoder rejects as invalid are skipped, the same way on every pass.
    bool fill(std::size_t want) {
        while (buffered() < want) {
            if (drained_) return false;
            int rc = avcodec_receive_frame(dec_, frame_);
            if (rc == 0) {
                take(frame_);
                av_frame_unref(frame_);
                continue;
            }
            if (rc == AVERROR_EOF) {
                drained_ = true;
                return buffered() >= want;
            }
            if (rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA)
                fail(rc, "Decoding " + path_ + " failed: " + ffmpegError(rc));
            if (sentEof_) {  // the decoder has nothing more to give
                drained_ = true;
                continue;
            }
            rc = av_read_frame(fmt_, pkt_);
            if (rc == AVERROR_EOF || (rc < 0 && fmt_->pb && avio_feof(fmt_->pb) && rc != AVERROR(EIO))) {
                avcodec_send_packet(dec_, nullptr);
                sentEof_ = true;
                continue;
            }
            if (rc < 0) fail(rc, "Reading " + path_ + " failed: " + ffmpegError(rc));
            if (pkt_->stream_index == stream_) {
                rc = avcodec_send_packet(dec_, pkt_);
                if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN))
                    fail(rc, "Decoding " + path_ + " failed: " + ffmpegError(rc));
            }
            av_packet_unref(pkt_);
        }
        return true;
    }

    std::size_t buffered() const { return planes_[0].size() - offset_; }

    // Moves `count` buffered frames (count <= buffered()) to channel pointers `dst`, advancing them.
    void pop(std::size_t count, float* const* dst, std::size_t at) {
        for (int c = 0; c < channels_; ++c)
            std::memcpy(dst[c] + at, planes_[std::size_t(c)].data() + offset_, count * sizeof(float));
        offset_ += count;
        // What stays is at most the rest of one decoded frame: moving it to the front each time is
        // cheap, and the planes never grow past one read's worth (or get reallocated).
        for (auto& p : planes_) p.erase(p.begin(), p.begin() + std::ptrdiff_t(offset_));
        offset_ = 0;
    }
    void discard(std::size_t count) {
        offset_ += count;
        for (auto& p : planes_) p.erase(p.begin(), p.begin() + std::ptrdiff_t(offset_));
        offset_ = 0;
    }

private:
    [[noreturn]] void fail(int code, const std::string& text) {
        release();
        throw AVError(code, text);
    }
    void release() {
        av_frame_free(&frame_);
        av_packet_free(&pkt_);
        avcodec_free_context(&dec_);
        avformat_close_input(&fmt_);
    }
    void take(const AVFrame* f) {
        const auto fmt = static_cast<AVSampleFormat>(f->format);
        const bool planar = av_sample_fmt_is_planar(fmt);
        const int frameChannels = f->ch_layout.nb_channels;
        if (frameChannels <= 0 || f->nb_samples <= 0) return;
        // A stream may change its channel count between frames: decode what the frame holds and map
        // it to the track's channels.
        std::vector<std::vector<float>> own;
        auto& dst = frameChannels == channels_ ? planes_ : own;
        if (&dst == &own) own.resize(std::size_t(frameChannels));
        switch (av_get_packed_sample_fmt(fmt)) {
            case AV_SAMPLE_FMT_U8: deinterleave<std::uint8_t>(f, frameChannels, planar, 1.0f / 128.0f, 128.0f, dst); break;
            case AV_SAMPLE_FMT_S16: deinterleave<std::int16_t>(f, frameChannels, planar, 1.0f / 32768.0f, 0.0f, dst); break;
            case AV_SAMPLE_FMT_S32: deinterleave<std::int32_t>(f, frameChannels, planar, 1.0f / 2147483648.0f, 0.0f, dst); break;
            case AV_SAMPLE_FMT_S64: deinterleave<std::int64_t>(f, frameChannels, planar, 1.0f / 9223372036854775808.0f, 0.0f, dst); break;
            case AV_SAMPLE_FMT_FLT: deinterleave<float>(f, frameChannels, planar, 1.0f, 0.0f, dst); break;
            case AV_SAMPLE_FMT_DBL: deinterleave<double>(f, frameChannels, planar, 1.0f, 0.0f, dst); break;
            default: fail(kAudioFileInvalidFileError, "Unsupported sample format in " + path_);
        }
        if (&dst == &own) {
            own = detail::remapChannels(std::move(own), static_cast<std::uint32_t>(channels_));
            for (int c = 0; c < channels_; ++c)
                planes_[std::size_t(c)].insert(planes_[std::size_t(c)].end(), own[std::size_t(c)].begin(), own[std::size_t(c)].end());
        }
    }

    std::string path_;
    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* dec_ = nullptr;
    AVPacket* pkt_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    int channels_ = 0;
    int rate_ = 0;
    bool sentEof_ = false;
    bool drained_ = false;
    std::vector<std::vector<float>> planes_;
    std::size_t offset_ = 0;
};

// What a RIFF/WAVE header states for its data chunk, when it states a length.
struct StatedWavData {
    std::int64_t frames = 0;      // the count the header claims
    std::int64_t heldFrames = 0;  // what the bytes after the chunk header can hold
};

// The demuxer quietly trusts the file size instead when the two disagree, which would hide a
// truncated file; the held count keeps a damaged header from sizing anything.
std::optional<StatedWavData> statedWavData(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    auto u32 = [](const unsigned char* b) {
        return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    };
    unsigned char head[12];
    if (!in.read(reinterpret_cast<char*>(head), 12) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return std::nullopt;
    std::error_code ec;
    const auto fileBytes = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    std::uint32_t blockAlign = 0;
    for (int chunks = 0; chunks < 64; ++chunks) {
        unsigned char ch[8];
        if (!in.read(reinterpret_cast<char*>(ch), 8)) return std::nullopt;
        const std::uint32_t size = u32(ch + 4);
        if (std::memcmp(ch, "fmt ", 4) == 0 && size >= 16) {
            unsigned char fmt[16];
            if (!in.read(reinterpret_cast<char*>(fmt), 16)) return std::nullopt;
            blockAlign = std::uint32_t(fmt[12]) | std::uint32_t(fmt[13]) << 8;
            in.seekg(std::streamoff(size - 16 + (size & 1)), std::ios::cur);
        } else if (std::memcmp(ch, "data", 4) == 0) {
            // 0 and all ones mark a header written before the length was known.
            if (blockAlign == 0 || size == 0 || size == 0xFFFFFFFFu) return std::nullopt;
            const auto at = static_cast<std::int64_t>(in.tellg());
            if (at < 0) return std::nullopt;
            const auto held = std::max<std::int64_t>(0, std::int64_t(fileBytes) - at);
            return StatedWavData{std::int64_t(size / blockAlign), std::min<std::int64_t>(size, held) / blockAlign};
        } else {
            in.seekg(std::streamoff(size) + std::streamoff(size & 1), std::ios::cur);
        }
        if (!in) return std::nullopt;
    }
    return std::nullopt;
}

// Frames a compressed track is assumed to hold at most per byte of file when sizing from a
// container's duration: generous even for speech codecs at a few kilobits per second.
constexpr std::int64_t kSizingFramesPerCompressedByte = 64;
constexpr std::int64_t kUnsizedEstimateFrames = std::int64_t(1) << 20;

}  // namespace

struct AVAudioFile::Impl {
    std::string path;
    std::unique_ptr<Decoder> decoder;
    std::optional<AVAudioFormat> format;
    // Known from the container for PCM; for compressed tracks only once counted or read to the end.
    std::optional<AVAudioFramePosition> length;
    bool lengthStated = false;  // the header's claim, not a count of what was decoded
    std::optional<AVAudioFramePosition> heldByBytes;  // uncompressed frames the file's bytes can hold
    AVAudioFramePosition estimate = 0;
    AVAudioFramePosition position = 0;
};

AVAudioFile::AVAudioFile(const std::string& path) : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    impl_->decoder = std::make_unique<Decoder>(path);
    Decoder& d = *impl_->decoder;
    if (!tavro::isRecordingSampleRate(d.rate()))
        throw AVError(kAudioFileInvalidFileError, "The audio track of " + path + " claims a sample rate of " +
                                                      std::to_string(d.rate()) + " Hz, which no recording has");
    impl_->format = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, d.rate(),
                                        static_cast<std::uint32_t>(d.channels()), false);
    if (!impl_->format)
        throw AVError(kAudioFileInvalidFileError, "The audio track of " + path + " has an unsupported format");

    // Uncompressed tracks state their frame count in the container, and a shortfall then shows a
    // truncated file. Compressed ones are counted by decoding once, so the length is exact.
    const AVStream* st = d.stream();
    const int bitsPerSample = av_get_exact_bits_per_sample(d.parameters()->codec_id);
    const bool pcm = bitsPerSample > 0;
    const auto stated = pcm ? statedWavData(path) : std::nullopt;
    if (stated) {
        impl_->length = stated->frames;
    } else if (pcm && st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        impl_->length = av_rescale_q(st->duration, st->time_base, AVRational{1, d.rate()});
    }
    impl_->lengthStated = impl_->length.has_value();
    // Compressed tracks are counted only when someone asks for the length; reading to the end
    // learns it on the way, so a file read once is decoded once.
    if (impl_->length) {
        impl_->estimate = *impl_->length;
    } else if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        impl_->estimate = av_rescale_q(st->duration, st->time_base, AVRational{1, d.rate()});
    } else if (d.formatContext()->duration != AV_NOPTS_VALUE && d.formatContext()->duration > 0) {
        impl_->estimate = av_rescale_q(d.formatContext()->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, d.rate()});
    }
    // The estimate sizes buffers, so it never exceeds what the file's bytes can hold, whatever the
    // header says; a stated length beyond that still fails the read where the data ends.
    std::error_code ec;
    const auto fileBytes = static_cast<std::int64_t>(std::filesystem::file_size(path, ec));
    std::optional<std::int64_t> held;
    if (stated) {
        held = stated->heldFrames;
    } else if (!ec && pcm) {
        held = fileBytes / std::max<std::int64_t>(1, std::int64_t(bitsPerSample) / 8 * d.channels());
    } else if (!ec) {
        held = fileBytes * kSizingFramesPerCompressedByte;
    }
    // Without a size to go by (a pipe), the estimate is only a modest hint.
    impl_->estimate = std::clamp<AVAudioFramePosition>(impl_->estimate, 0, held.value_or(kUnsizedEstimateFrames));
    impl_->heldByBytes = pcm && held ? held : std::nullopt;
}

AVAudioFile::~AVAudioFile() = default;

const AVAudioFormat& AVAudioFile::processingFormat() const { return *impl_->format; }
AVAudioFramePosition AVAudioFile::length() const {
    if (!impl_->length) {
        Decoder counter(impl_->path);
        AVAudioFramePosition total = 0;
        while (counter.fill(1 << 16)) {
            total += AVAudioFramePosition(counter.buffered());
            counter.discard(counter.buffered());
        }
        impl_->length = total + AVAudioFramePosition(counter.buffered());
    }
    return *impl_->length;
}

AVAudioFramePosition AVAudioFile::estimatedLength() const {
    return impl_->length && !impl_->lengthStated ? *impl_->length : impl_->estimate;
}
std::optional<AVAudioFramePosition> AVAudioFile::framesMissing() const {
    if (!impl_->lengthStated || !impl_->heldByBytes || *impl_->length <= *impl_->heldByBytes) return std::nullopt;
    return *impl_->length - *impl_->heldByBytes;
}
AVAudioFramePosition AVAudioFile::framePosition() const { return impl_->position; }
const std::string& AVAudioFile::path() const { return impl_->path; }

void AVAudioFile::read(AVAudioPCMBuffer& buffer, AVAudioFrameCount frames) {
    if (!(buffer.format() == *impl_->format))
        throw AVError(-50, "The buffer's format " + buffer.format().description() +
                               " is not the file's processing format " + impl_->format->description());
    buffer.setFrameLength(0);
    Decoder& d = *impl_->decoder;
    if (!impl_->length) {
        // Length not counted: take what the track still gives; its end fixes the length.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(frames, buffer.frameCapacity()));
        if (want == 0) return;
        d.fill(want);
        const std::size_t got = std::min(want, d.buffered());
        if (got < want) impl_->length = impl_->position + AVAudioFramePosition(got);
        if (got == 0) return;
        d.pop(got, buffer.floatChannelData(), 0);
        buffer.setFrameLength(static_cast<AVAudioFrameCount>(got));
        impl_->position += AVAudioFramePosition(got);
        return;
    }
    const auto remaining = static_cast<std::uint64_t>(std::max<AVAudioFramePosition>(0, *impl_->length - impl_->position));
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>({frames, buffer.frameCapacity(), remaining}));
    if (want == 0) return;
    if (!d.fill(want) && d.buffered() < want) {
        throw AVError(kAudioFileEndOfFileError,
                      "The audio data of " + impl_->path + " ends after " +
                          std::to_string(impl_->position + AVAudioFramePosition(d.buffered())) + " of its " +
                          std::to_string(*impl_->length) + " frames");
    }
    d.pop(want, buffer.floatChannelData(), 0);
    buffer.setFrameLength(static_cast<AVAudioFrameCount>(want));
    impl_->position += AVAudioFramePosition(want);
}

}  // namespace platform::avfoundation
