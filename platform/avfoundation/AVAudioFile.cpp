#include "avfoundation/AVAudioFile.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "avfoundation/FfmpegError.hpp"
#include "avfoundation/PCMSamples.hpp"
#include "tavro/AudioLimits.hpp"
#include "tavro/FiniteBits.hpp"
#include "tavro/InputFile.hpp"

namespace platform::avfoundation {

using detail::ffmpegError;

namespace {

void quietLibraries() {
    // Failures reach callers as errors; the libraries' own chatter would only clutter stderr.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Demuxers whose header states the length of each audio track on its own, exactly up to the
// encoder's padding: an MP3's Xing or VBRI frame count, a QuickTime or MP4 track's sample table, a
// CAF's packet table. (ASF and Matroska state one duration for all their streams, Ogg none.)
bool statesTrackLength(const char* demuxer) {
    const std::string_view name(demuxer ? demuxer : "");
    return name == "mp3" || name == "mov,mp4,m4a,3gp,3g2,mj2" || name == "caf";
}

// Every audio decoder the libraries have, for the one list of decoders a probe may open: the
// demuxer's probing decodes a frame of every stream it lacks something of, and a cover picture of
// 8000 x 8000 pixels is 256 MB once decoded, a video track a handful of frames per decoder thread.
const std::string& audioDecoders() {
    static const std::string names = [] {
        std::string list;
        void* at = nullptr;
        while (const AVCodec* codec = av_codec_iterate(&at)) {
            if (!av_codec_is_decoder(codec) || codec->type != AVMEDIA_TYPE_AUDIO) continue;
            if (!list.empty()) list += ',';
            list += codec->name;
        }
        return list;
    }();
    return names;
}

std::uint32_t le32(const unsigned char* b) {
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}
std::uint16_t le16(const unsigned char* b) { return std::uint16_t(b[0] | b[1] << 8); }
std::uint64_t le64(const unsigned char* b) { return std::uint64_t(le32(b)) | std::uint64_t(le32(b + 4)) << 32; }
std::uint64_t be64(const unsigned char* b) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | b[i];
    return v;
}
std::uint32_t be32(const unsigned char* b) {
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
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
                dst[base + std::size_t(i)] =
                    (static_cast<float>(src[std::size_t(i) * std::size_t(channels)]) - offset) * scale;
        }
    }
}

// Demuxer and decoder of one audio track, producing float planes.
class Decoder {
public:
    // The demuxer reads the descriptor that was checked, never a path it opens again: a pipe,
    // a device or a folder in the file's place is refused before anything waits on it.
    explicit Decoder(const std::string& path) : Decoder(path, opened(path), 0) {}
    // Another pass over a file already open: the same file, whatever its path names by now.
    Decoder(const std::string& path, const tavro::InputFile& open) : Decoder(path, duplicated(path, open), 0) {}

private:
    Decoder(const std::string& path, tavro::InputFile file, int) : path_(path), file_(std::move(file)) {
        quietLibraries();
        fmt_ = avformat_alloc_context();
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
        if (buffer)
            io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, this, &Decoder::readPacket, nullptr, &Decoder::seek);
        if (!io_) av_free(buffer);
        if (!fmt_ || !io_) fail(AVERROR(ENOMEM), "Out of memory opening " + path);
        fmt_->pb = io_;
        fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
        // Probing opens audio decoders only: pictures, video, subtitles and data are never decoded.
        fmt_->codec_whitelist = av_strdup(audioDecoders().c_str());
        if (!fmt_->codec_whitelist) fail(AVERROR(ENOMEM), "Out of memory opening " + path);
        // The name still lets the demuxer go by the file's extension.
        int rc = avformat_open_input(&fmt_, path.c_str(), nullptr, nullptr);
        if (rc < 0) fail(rc, "The audio file at " + path + " could not be opened: " + ffmpegError(rc));
        // What the header states of each track's length, before probing estimates one from the
        // bit rate.
        std::vector<std::int64_t> statedAtOpen;
        for (unsigned i = 0; i < fmt_->nb_streams; ++i) statedAtOpen.push_back(fmt_->streams[i]->duration);
        // The track to read is the file's default audio track; when the header names it, every
        // other stream is dropped before probing reads it, so no packet of it is even buffered.
        const AVCodec* codec = nullptr;
        const int named = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (named >= 0) keepOnly(named);
        rc = avformat_find_stream_info(fmt_, nullptr);
        if (rc < 0) fail(rc, "The audio file at " + path + " could not be read: " + ffmpegError(rc));
        stream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, named, -1, &codec, 0);
        if (stream_ < 0 || !codec)
            fail(kAudioFileInvalidFileError, "The file at " + path + " holds no audio track that can be decoded");
        keepOnly(stream_);
        if (std::size_t(stream_) < statedAtOpen.size() && statesTrackLength(fmt_->iformat->name) &&
            statedAtOpen[std::size_t(stream_)] != AV_NOPTS_VALUE && statedAtOpen[std::size_t(stream_)] > 0)
            statedDuration_ = statedAtOpen[std::size_t(stream_)];
        for (unsigned i = 0; i < fmt_->nb_streams; ++i)
            if (int(i) != stream_ && fmt_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++otherAudioStreams_;
        AVStream* st = fmt_->streams[stream_];
        dec_ = avcodec_alloc_context3(codec);
        if (!dec_) fail(AVERROR(ENOMEM), "Out of memory opening " + path);
        rc = avcodec_parameters_to_context(dec_, st->codecpar);
        if (rc >= 0) rc = avcodec_open2(dec_, codec, nullptr);
        if (rc < 0) fail(rc, "The audio track of " + path + " could not be decoded: " + ffmpegError(rc));
        channels_ = dec_->ch_layout.nb_channels;
        rate_ = dec_->sample_rate;
        if (channels_ <= 0 || rate_ <= 0)
            fail(kAudioFileInvalidFileError,
                 "The audio track of " + path + " has no valid sample rate or channel count");
        pkt_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!pkt_ || !frame_) fail(AVERROR(ENOMEM), "Out of memory opening " + path);
        planes_.resize(std::size_t(channels_));
    }

public:
    ~Decoder() { release(); }

    int channels() const { return channels_; }
    int rate() const { return rate_; }
    int otherAudioStreams() const { return otherAudioStreams_; }
    // The frames a compressed track's header states, where it states them for the track itself.
    std::optional<std::int64_t> statedFrames() const {
        if (!statedDuration_) return std::nullopt;
        return av_rescale_q(*statedDuration_, stream()->time_base, AVRational{1, rate_});
    }
    // How many frames a whole track may decode to fewer than its header states: the encoder's
    // priming and padding that the demuxer had dropped (LAME's delay and padding, Opus's
    // pre-skip), what the codec names, and at most two packets.
    std::int64_t statedLengthSlack() const {
        return skippedFrames_ + 2 * largestFrame_ + std::max(0, parameters()->initial_padding) +
               std::max(0, parameters()->trailing_padding);
    }
    std::int64_t decodedFrames() const { return decodedFrames_; }
    const tavro::InputFile& file() const { return file_; }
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
                noteSkippedFrames();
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
    // Priming and padding the demuxer marks on a packet to be dropped from what it decodes to.
    void noteSkippedFrames() {
        std::size_t size = 0;
        const std::uint8_t* skip = av_packet_get_side_data(pkt_, AV_PKT_DATA_SKIP_SAMPLES, &size);
        if (!skip || size < 8) return;
        skippedFrames_ += std::int64_t(le32(skip)) + std::int64_t(le32(skip + 4));
    }
    void keepOnly(int index) {
        for (unsigned i = 0; i < fmt_->nb_streams; ++i)
            fmt_->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    [[noreturn]] void fail(int code, const std::string& text) {
        release();
        throw AVError(code, text);
    }
    void release() {
        av_frame_free(&frame_);
        av_packet_free(&pkt_);
        avcodec_free_context(&dec_);
        // A failed open frees the context itself; the reader over the descriptor is ours either way.
        avformat_close_input(&fmt_);
        if (io_) av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    static tavro::InputFile opened(const std::string& path) {
        try {
            return tavro::openInputFile(path, tavro::input_kind::audio);
        } catch (const tavro::InputFileError& e) {
            throw AVError(kAudioFileInvalidFileError, e.what());
        }
    }
    static tavro::InputFile duplicated(const std::string& path, const tavro::InputFile& open) {
        try {
            return open.duplicate(path);
        } catch (const tavro::InputFileError& e) {
            throw AVError(kAudioFileInvalidFileError, e.what());
        }
    }
    // Read by position, each pass at its own: passes over one file share its descriptor's offset.
    static int readPacket(void* opaque, std::uint8_t* buffer, int size) {
        auto& d = *static_cast<Decoder*>(opaque);
        for (;;) {
            const ssize_t n =
                ::pread(d.file_.fd(), buffer, static_cast<std::size_t>(size), static_cast<off_t>(d.fileOffset_));
            if (n > 0) {
                d.fileOffset_ += n;
                return static_cast<int>(n);
            }
            if (n == 0) return AVERROR_EOF;
            if (errno != EINTR) return AVERROR(errno);
        }
    }
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto& d = *static_cast<Decoder*>(opaque);
        if (whence & AVSEEK_SIZE) return static_cast<std::int64_t>(d.file_.size());
        std::int64_t base = 0;
        switch (whence & ~AVSEEK_FORCE) {
            case SEEK_SET:
                break;
            case SEEK_CUR:
                base = d.fileOffset_;
                break;
            case SEEK_END: {
                struct stat now {};
                if (::fstat(d.file_.fd(), &now) != 0) return AVERROR(errno);
                base = static_cast<std::int64_t>(now.st_size);
                break;
            }
            default:
                return AVERROR(EINVAL);
        }
        if (offset > std::numeric_limits<std::int64_t>::max() - base || base + offset < 0) return AVERROR(EINVAL);
        d.fileOffset_ = base + offset;
        return d.fileOffset_;
    }
    static constexpr int kIoBufferBytes = 1 << 16;
    void take(const AVFrame* frame) {
        const auto fmt = static_cast<AVSampleFormat>(frame->format);
        const bool planar = av_sample_fmt_is_planar(fmt);
        const int frameChannels = frame->ch_layout.nb_channels;
        if (frameChannels <= 0 || frame->nb_samples <= 0) return;
        // A stream may change its channel count between frames: decode what the frame holds and map
        // it to the track's channels.
        std::vector<std::vector<float>> own;
        auto& dst = frameChannels == channels_ ? planes_ : own;
        if (&dst == &own) own.resize(std::size_t(frameChannels));
        const std::size_t base = dst[0].size();
        const auto packed = av_get_packed_sample_fmt(fmt);
        switch (packed) {
            case AV_SAMPLE_FMT_U8:
                deinterleave<std::uint8_t>(frame, frameChannels, planar, 1.0f / 128.0f, 128.0f, dst);
                break;
            case AV_SAMPLE_FMT_S16:
                deinterleave<std::int16_t>(frame, frameChannels, planar, 1.0f / 32768.0f, 0.0f, dst);
                break;
            case AV_SAMPLE_FMT_S32:
                deinterleave<std::int32_t>(frame, frameChannels, planar, 1.0f / 2147483648.0f, 0.0f, dst);
                break;
            case AV_SAMPLE_FMT_S64:
                deinterleave<std::int64_t>(frame, frameChannels, planar, 1.0f / 9223372036854775808.0f, 0.0f, dst);
                break;
            case AV_SAMPLE_FMT_FLT:
                deinterleave<float>(frame, frameChannels, planar, 1.0f, 0.0f, dst);
                break;
            case AV_SAMPLE_FMT_DBL:
                deinterleave<double>(frame, frameChannels, planar, 1.0f, 0.0f, dst);
                break;
            default:
                fail(kAudioFileInvalidFileError, "Unsupported sample format in " + path_);
        }
        // Samples are outside input: a value that is no finite number (or a double beyond a
        // float's range) is the file's fault, found here rather than as a model's failure later.
        if (packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL) {
            for (int channel = 0; channel < frameChannels; ++channel) {
                const float* samples = dst[std::size_t(channel)].data() + base;
                if (tavro::allFinite(samples, std::size_t(frame->nb_samples))) continue;
                const float* bad =
                    std::find_if(samples, samples + frame->nb_samples, [](float v) { return tavro::notFinite(v); });
                fail(kAudioFileInvalidFileError, "The audio data of " + path_ +
                                                     " holds a sample that is not a finite number, at frame " +
                                                     std::to_string(decodedFrames_ + (bad - samples)) + " of channel " +
                                                     std::to_string(channel + 1));
            }
        }
        decodedFrames_ += frame->nb_samples;
        largestFrame_ = std::max(largestFrame_, std::int64_t(frame->nb_samples));
        if (&dst == &own) {
            own = detail::remapChannels(std::move(own), static_cast<std::uint32_t>(channels_));
            for (int channel = 0; channel < channels_; ++channel)
                planes_[std::size_t(channel)].insert(planes_[std::size_t(channel)].end(),
                                                     own[std::size_t(channel)].begin(),
                                                     own[std::size_t(channel)].end());
        }
    }

    std::string path_;
    tavro::InputFile file_;
    std::int64_t fileOffset_ = 0;  // of the next read
    AVIOContext* io_ = nullptr;
    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* dec_ = nullptr;
    AVPacket* pkt_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    int otherAudioStreams_ = 0;
    std::optional<std::int64_t> statedDuration_;  // in the stream's time base
    std::int64_t decodedFrames_ = 0;
    std::int64_t largestFrame_ = 0;
    std::int64_t skippedFrames_ = 0;
    int channels_ = 0;
    int rate_ = 0;
    bool sentEof_ = false;
    bool drained_ = false;
    std::vector<std::vector<float>> planes_;
    std::size_t offset_ = 0;
};

// Bytes of the checked file at given offsets, through one window: walking a header of many small
// chunks costs a read per window, not per chunk.
class HeaderBytes {
public:
    explicit HeaderBytes(const tavro::InputFile& file) : file_(file) {}
    std::uint64_t size() const { return file_.size(); }
    bool read(std::uint64_t at, unsigned char* out, std::size_t n) {
        if (n > kWindow || at > file_.size() || file_.size() - at < n) return false;
        if (at < start_ || at + n > start_ + window_.size()) {
            window_.resize(kWindow);
            std::size_t have = 0;
            while (have < kWindow) {
                const ssize_t got = ::pread(file_.fd(), window_.data() + have, kWindow - have, off_t(at + have));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                have += std::size_t(got);
            }
            window_.resize(have);
            start_ = at;
            if (have < n) return false;
        }
        std::memcpy(out, window_.data() + (at - start_), n);
        return true;
    }

private:
    static constexpr std::size_t kWindow = 1 << 16;
    const tavro::InputFile& file_;
    std::vector<unsigned char> window_;
    std::uint64_t start_ = 0;
};

// What a RIFF/WAVE (or RF64) header states about its audio, when it states a data length.
struct StatedWavData {
    std::uint16_t formatTag = 0;  // of the extensible header's sub-format when it has one
    std::uint16_t channels = 0;
    std::uint16_t blockAlign = 0;
    std::uint64_t dataBytes = 0;   // the data chunk's claim
    std::uint64_t heldBytes = 0;   // what the file holds after the chunk's header, at most the claim
    std::uint64_t dataOffset = 0;  // of the data chunk's first byte
    std::optional<std::uint64_t> factFrames;
};

// The demuxer quietly trusts the file size instead when the two disagree, which would hide a
// truncated file; the held count keeps a damaged header from sizing anything. Every chunk before
// the data is walked, however many there are.
std::optional<StatedWavData> statedWavData(const tavro::InputFile& file) {
    HeaderBytes bytes(file);
    unsigned char head[12];
    if (!bytes.read(0, head, 12) || std::memcmp(head + 8, "WAVE", 4) != 0) return std::nullopt;
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
    if (!rf64 && std::memcmp(head, "RIFF", 4) != 0) return std::nullopt;
    StatedWavData stated;
    bool haveFormat = false;
    std::optional<std::uint64_t> wideDataBytes;
    for (std::uint64_t at = 12; at <= bytes.size() && bytes.size() - at >= 8;) {
        unsigned char ch[8];
        if (!bytes.read(at, ch, 8)) return std::nullopt;
        const std::uint64_t size = le32(ch + 4);
        const std::uint64_t body = at + 8;
        if (std::memcmp(ch, "fmt ", 4) == 0 && size >= 16) {
            unsigned char fmt[26] = {};
            if (!bytes.read(body, fmt, std::size_t(std::min<std::uint64_t>(size, 26)))) return std::nullopt;
            stated.formatTag = le16(fmt);
            stated.channels = le16(fmt + 2);
            stated.blockAlign = le16(fmt + 12);
            if (stated.formatTag == 0xFFFE && size >= 26) stated.formatTag = le16(fmt + 24);
            haveFormat = true;
        } else if (std::memcmp(ch, "fact", 4) == 0 && size >= 4) {
            unsigned char count[4];
            if (!bytes.read(body, count, 4)) return std::nullopt;
            stated.factFrames = le32(count);
        } else if (rf64 && std::memcmp(ch, "ds64", 4) == 0 && size >= 24) {
            unsigned char ds[24];
            if (!bytes.read(body, ds, 24)) return std::nullopt;
            wideDataBytes = le64(ds + 8);
            if (const std::uint64_t frames = le64(ds + 16); frames > 0) stated.factFrames = frames;
        } else if (std::memcmp(ch, "data", 4) == 0) {
            std::uint64_t claimed = size;
            if (rf64 && size == 0xFFFFFFFFu && wideDataBytes) claimed = *wideDataBytes;
            // 0 and all ones mark a header written before the length was known.
            if (!haveFormat || stated.channels == 0 || claimed == 0 || claimed == 0xFFFFFFFFu) return std::nullopt;
            stated.dataBytes = claimed;
            stated.heldBytes = std::min(claimed, bytes.size() - body);
            stated.dataOffset = body;
            return stated;
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

// What a CAF header states about linear PCM audio, when its data chunk states a size: the frames
// it claims and the frames the file's bytes hold. The demuxer counts packets up to the end of the
// file instead, which would read a cut file as a shorter one.
struct StatedCafFrames {
    std::uint64_t stated = 0;
    std::uint64_t held = 0;
};

std::optional<StatedCafFrames> statedCafPcmFrames(const tavro::InputFile& file) {
    HeaderBytes bytes(file);
    unsigned char head[8];
    if (!bytes.read(0, head, 8) || std::memcmp(head, "caff", 4) != 0) return std::nullopt;
    std::uint32_t bytesPerPacket = 0, framesPerPacket = 0;
    for (std::uint64_t at = 8; at <= bytes.size() && bytes.size() - at >= 12;) {
        unsigned char ch[12];
        if (!bytes.read(at, ch, 12)) return std::nullopt;
        const std::uint64_t size = be64(ch + 4);
        const std::uint64_t body = at + 12;
        if (std::memcmp(ch, "desc", 4) == 0 && size >= 32) {
            unsigned char desc[32];
            if (!bytes.read(body, desc, 32) || std::memcmp(desc + 8, "lpcm", 4) != 0) return std::nullopt;
            bytesPerPacket = be32(desc + 16);
            framesPerPacket = be32(desc + 20);
        } else if (std::memcmp(ch, "data", 4) == 0) {
            // A size of -1 (all ones) marks data that runs to the end of the file; the first four
            // bytes of the chunk are its edit count.
            if (bytesPerPacket == 0 || framesPerPacket == 0 || size == ~std::uint64_t{0} || size < 4)
                return std::nullopt;
            const std::uint64_t claimed = size - 4;
            const std::uint64_t start = body + 4;
            const std::uint64_t held = std::min(claimed, bytes.size() > start ? bytes.size() - start : 0);
            if (claimed / bytesPerPacket > std::uint64_t(INT64_MAX) / framesPerPacket) return std::nullopt;
            return StatedCafFrames{claimed / bytesPerPacket * framesPerPacket, held / bytesPerPacket * framesPerPacket};
        }
        if (size > bytes.size() - body) return std::nullopt;
        at = body + size;
    }
    return std::nullopt;
}

// Integer or float samples in blocks of whole frames: the data chunk's size alone gives the count.
bool isLinearPcmTag(std::uint16_t tag) { return tag == 1 || tag == 3 || tag == 6 || tag == 7; }

// The total sample count a FLAC stream's STREAMINFO states; none when it says 0 (unknown).
std::optional<std::int64_t> flacStatedFrames(const AVCodecParameters* par) {
    if (par->codec_id != AV_CODEC_ID_FLAC || !par->extradata || par->extradata_size < 18) return std::nullopt;
    const unsigned char* si = par->extradata;
    // 36 bits, big-endian, from the low half of byte 13.
    std::int64_t total = si[13] & 0x0F;
    for (int i = 14; i < 18; ++i) total = total << 8 | si[i];
    return total > 0 ? std::optional<std::int64_t>(total) : std::nullopt;
}

// A compressed track that decodes to fewer frames than its header states, beyond what its
// encoder's padding accounts for, was cut short: the read that reaches its end fails, as a cut
// WAV's or FLAC's does.
void requireStatedLength(const Decoder& d, const std::string& path) {
    const auto stated = d.statedFrames();
    if (!stated || d.decodedFrames() + d.statedLengthSlack() >= *stated) return;
    throw AVError(kAudioFileEndOfFileError, "The audio data of " + path + " ends after " +
                                                std::to_string(d.decodedFrames()) + " of its " +
                                                std::to_string(*stated) + " frames");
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
    // Stated by the container, or known once counted or read to the end.
    std::optional<AVAudioFramePosition> length;
    bool lengthStated = false;                        // the container's claim, not a count of what was decoded
    std::optional<AVAudioFramePosition> heldByBytes;  // frames the file's bytes can hold, when that follows from them
    std::optional<DataShortfall> bytesMissing;
    std::optional<PcmLayout> pcmLayout;
    AVAudioFramePosition estimate = 0;
    AVAudioFramePosition position = 0;
};

AVAudioFile::AVAudioFile(const std::string& path) : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    impl_->decoder = std::make_unique<Decoder>(path);
    describe();
}

AVAudioFile::AVAudioFile(const AVAudioFile& open, FromStart) : impl_(std::make_unique<Impl>()) {
    impl_->path = open.impl_->path;
    impl_->decoder = std::make_unique<Decoder>(impl_->path, open.impl_->decoder->file());
    describe();
}

void AVAudioFile::describe() {
    const std::string& path = impl_->path;
    Decoder& d = *impl_->decoder;
    if (!tavro::isRecordingSampleRate(d.rate()))
        throw AVError(kAudioFileInvalidFileError, "The audio track of " + path + " claims a sample rate of " +
                                                      std::to_string(d.rate()) + " Hz, which no recording has");
    impl_->format = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, d.rate(),
                                        static_cast<std::uint32_t>(d.channels()), false);
    if (!impl_->format)
        throw AVError(kAudioFileInvalidFileError, "The audio track of " + path + " has an unsupported format");

    // The length is what the container truly states: for a WAV the data chunk's bytes in the
    // codec's own frames (a fixed number of bits per sample, or whole blocks of PCM), else its
    // fact chunk; a FLAC stream's STREAMINFO count. A shortfall then shows a truncated file.
    // Tracks that state nothing are counted by decoding once, so the length is exact too.
    const AVStream* st = d.stream();
    const AVCodecParameters* par = d.parameters();
    const std::int64_t channels = d.channels();
    const int exactBits = av_get_exact_bits_per_sample(par->codec_id);
    const std::int64_t fileBytes = static_cast<std::int64_t>(d.file().size());
    std::optional<std::int64_t> held;
    if (const auto wav = statedWavData(d.file())) {
        const std::int64_t wavChannels = wav->channels;
        if (isLinearPcmTag(wav->formatTag) && wav->blockAlign > 0) {
            impl_->length = std::int64_t(wav->dataBytes / wav->blockAlign);
            held = std::int64_t(wav->heldBytes / wav->blockAlign);
            // Whole frames of little-endian integers, all there: readable where they lie.
            const int sampleBytes = par->codec_id == AV_CODEC_ID_PCM_U8      ? 1
                                    : par->codec_id == AV_CODEC_ID_PCM_S16LE ? 2
                                    : par->codec_id == AV_CODEC_ID_PCM_S24LE ? 3
                                    : par->codec_id == AV_CODEC_ID_PCM_S32LE ? 4
                                                                             : 0;
            if (sampleBytes > 0 && wav->channels == channels && wav->blockAlign == sampleBytes * wav->channels &&
                wav->heldBytes == wav->dataBytes && wav->dataBytes % wav->blockAlign == 0)
                impl_->pcmLayout = PcmLayout{wav->dataOffset, wav->blockAlign, std::uint32_t(sampleBytes),
                                             wav->channels,   *impl_->length,  d.rate()};
        } else if (exactBits > 0) {
            const auto bitsPerFrame = static_cast<std::uint64_t>(exactBits * wavChannels);
            // Counted in bits: a 4-bit codec holds two frames a byte, which bytes / block size misses.
            impl_->length =
                std::int64_t(wav->dataBytes / bitsPerFrame * 8 + wav->dataBytes % bitsPerFrame * 8 / bitsPerFrame);
            held = std::int64_t(wav->heldBytes / bitsPerFrame * 8 + wav->heldBytes % bitsPerFrame * 8 / bitsPerFrame);
        } else {
            if (wav->factFrames && *wav->factFrames > 0) impl_->length = std::int64_t(*wav->factFrames);
            if (wav->heldBytes < wav->dataBytes) impl_->bytesMissing = DataShortfall{wav->heldBytes, wav->dataBytes};
        }
    } else if (const auto caf = statedCafPcmFrames(d.file())) {
        impl_->length = std::int64_t(caf->stated);
        held = std::int64_t(caf->held);
    } else if (const auto frames = flacStatedFrames(par)) {
        impl_->length = *frames;
    } else if (exactBits > 0 && st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        impl_->length = av_rescale_q(st->duration, st->time_base, AVRational{1, d.rate()});
        held = fileBytes * 8 / std::max<std::int64_t>(1, std::int64_t(exactBits) * channels);
    } else if (exactBits > 0) {
        held = fileBytes * 8 / std::max<std::int64_t>(1, std::int64_t(exactBits) * channels);
    }
    impl_->lengthStated = impl_->length.has_value();
    // Compressed tracks are counted only when someone asks for the length; reading to the end
    // learns it on the way, so a file read once is decoded once.
    if (impl_->length) {
        impl_->estimate = *impl_->length;
    } else if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        impl_->estimate = av_rescale_q(st->duration, st->time_base, AVRational{1, d.rate()});
    } else if (d.formatContext()->duration != AV_NOPTS_VALUE && d.formatContext()->duration > 0) {
        impl_->estimate =
            av_rescale_q(d.formatContext()->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, d.rate()});
    }
    // The estimate sizes buffers, so it never exceeds what the file's bytes can hold, whatever the
    // header says; a stated length beyond that still fails the read where the data ends.
    impl_->estimate = std::clamp<AVAudioFramePosition>(
        impl_->estimate, 0,
        held.value_or(fileBytes > 0 ? fileBytes * kSizingFramesPerCompressedByte : kUnsizedEstimateFrames));
    impl_->heldByBytes = held;
}

AVAudioFile::~AVAudioFile() = default;

std::optional<AVAudioFile::PcmLayout> AVAudioFile::pcmLayout() const { return impl_->pcmLayout; }

const AVAudioFormat& AVAudioFile::processingFormat() const { return *impl_->format; }
AVAudioFramePosition AVAudioFile::length() const {
    if (!impl_->length) {
        Decoder counter(impl_->path, impl_->decoder->file());
        AVAudioFramePosition total = 0;
        while (counter.fill(1 << 16)) {
            total += AVAudioFramePosition(counter.buffered());
            counter.discard(counter.buffered());
        }
        requireStatedLength(counter, impl_->path);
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
std::optional<AVAudioFile::DataShortfall> AVAudioFile::dataBytesMissing() const { return impl_->bytesMissing; }
AVAudioFramePosition AVAudioFile::framePosition() const { return impl_->position; }
const std::string& AVAudioFile::path() const { return impl_->path; }
int AVAudioFile::otherAudioStreams() const { return impl_->decoder->otherAudioStreams(); }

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
        if (got < want) {
            requireStatedLength(d, impl_->path);
            impl_->length = impl_->position + AVAudioFramePosition(got);
        }
        if (got == 0) return;
        d.pop(got, buffer.floatChannelData(), 0);
        buffer.setFrameLength(static_cast<AVAudioFrameCount>(got));
        impl_->position += AVAudioFramePosition(got);
        return;
    }
    const auto remaining =
        static_cast<std::uint64_t>(std::max<AVAudioFramePosition>(0, *impl_->length - impl_->position));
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
