#include "avfoundation/AVAudioConverter.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <string>

#include "avfoundation/FfmpegError.hpp"
#include "avfoundation/PCMSamples.hpp"

namespace platform::avfoundation {

using detail::ffmpegError;

// Rate conversion of float planes, configured lazily with the quality in force at the first input.
struct AVAudioConverter::Resampler {
    SwrContext* ctx = nullptr;
    std::uint32_t channels = 0;
    ~Resampler() { swr_free(&ctx); }

    int open(double inRate, double outRate, std::uint32_t ch, int quality, AVSampleRateConverterAlgorithm algorithm) {
        channels = ch;
        AVChannelLayout layout;
        av_channel_layout_default(&layout, static_cast<int>(ch));
        int rc = swr_alloc_set_opts2(&ctx, &layout, AV_SAMPLE_FMT_FLTP, static_cast<int>(std::lround(outRate)), &layout,
                                     AV_SAMPLE_FMT_FLTP, static_cast<int>(std::lround(inRate)), 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (rc < 0) return rc;
        // Higher quality settings buy longer filters; mastering or the top quality asks for the most.
        int filterSize = 16;
        if (quality >= AVAudioQualityMax || algorithm == AVSampleRateConverterAlgorithm::mastering) filterSize = 48;
        else if (quality >= AVAudioQualityHigh) filterSize = 32;
        else if (quality >= AVAudioQualityMedium) filterSize = 24;
        av_opt_set_int(ctx, "filter_size", filterSize, 0);
        av_opt_set_int(ctx, "phase_shift", 10, 0);
        av_opt_set_int(ctx, "linear_interp", 1, 0);
        av_opt_set_double(ctx, "cutoff", 0.97, 0);
        return swr_init(ctx);
    }
};

std::unique_ptr<AVAudioConverter> AVAudioConverter::make(const AVAudioFormat& from, const AVAudioFormat& to) {
    if (from.sampleRate() > kMaximumRecordingSampleRate || to.sampleRate() > kMaximumRecordingSampleRate) return nullptr;
    // A rate change multiplies the work and the output by the ratio of the rates.
    if (from.sampleRate() != to.sampleRate() &&
        (!tavro::isRecordingSampleRate(from.sampleRate()) || !tavro::isRecordingSampleRate(to.sampleRate())))
        return nullptr;
    return std::unique_ptr<AVAudioConverter>(new AVAudioConverter(from, to));
}

AVAudioConverter::AVAudioConverter(const AVAudioFormat& from, const AVAudioFormat& to) : from_(from), to_(to) {}
AVAudioConverter::~AVAudioConverter() = default;

void AVAudioConverter::reset() {
    resampler_.reset();
    pending_.clear();
    pendingOffset_ = 0;
    inputEnded_ = false;
    flushed_ = false;
}

bool AVAudioConverter::push(const AVAudioPCMBuffer& input, std::optional<AVError>* outError) {
    if (!(input.format() == from_)) {
        if (outError) *outError = AVError(-50, "Input buffer format " + input.format().description() +
                                                   " does not match the converter's input format " +
                                                   from_.description());
        return false;
    }
    if (input.frameLength() == 0) return true;
    // Float planes with the output's channel count go to the resampler as they are; anything else
    // is converted to such planes first.
    const bool direct = input.floatChannelData() && !from_.isInterleaved() &&
                        from_.channelCount() == to_.channelCount() && from_.sampleRate() != to_.sampleRate();
    std::vector<std::vector<float>> planes;
    if (!direct) {
        detail::appendAsFloat(input, 0, input.frameLength(), planes);
        planes = detail::remapChannels(std::move(planes), to_.channelCount());
    }
    if (from_.sampleRate() == to_.sampleRate()) {
        if (pending_.empty()) pending_.resize(to_.channelCount());
        for (std::uint32_t c = 0; c < to_.channelCount(); ++c)
            pending_[c].insert(pending_[c].end(), planes[c].begin(), planes[c].end());
        return true;
    }
    if (!resampler_) {
        resampler_ = std::make_unique<Resampler>();
        if (int rc = resampler_->open(from_.sampleRate(), to_.sampleRate(), to_.channelCount(), quality_, algorithm_);
            rc < 0) {
            resampler_.reset();
            if (outError) *outError = AVError(rc, "Could not set up the sample-rate converter: " + ffmpegError(rc));
            return false;
        }
    }
    const int inCount = direct ? static_cast<int>(input.frameLength()) : static_cast<int>(planes[0].size());
    const int outRoom = swr_get_out_samples(resampler_->ctx, inCount);
    if (outRoom < 0) {
        if (outError) *outError = AVError(outRoom, "Sample-rate conversion failed: " + ffmpegError(outRoom));
        return false;
    }
    if (pending_.empty()) pending_.resize(to_.channelCount());
    std::vector<std::uint8_t*> outPtrs(to_.channelCount());
    std::vector<const std::uint8_t*> inPtrs(to_.channelCount());
    std::vector<std::size_t> base(to_.channelCount());
    for (std::uint32_t c = 0; c < to_.channelCount(); ++c) {
        base[c] = pending_[c].size();
        pending_[c].resize(base[c] + std::size_t(outRoom));
        outPtrs[c] = reinterpret_cast<std::uint8_t*>(pending_[c].data() + base[c]);
        inPtrs[c] = reinterpret_cast<const std::uint8_t*>(direct ? input.floatChannelData()[c] : planes[c].data());
    }
    const int got = swr_convert(resampler_->ctx, outPtrs.data(), outRoom, inPtrs.data(), inCount);
    if (got < 0) {
        for (std::uint32_t c = 0; c < to_.channelCount(); ++c) pending_[c].resize(base[c]);
        if (outError) *outError = AVError(got, "Sample-rate conversion failed: " + ffmpegError(got));
        return false;
    }
    for (std::uint32_t c = 0; c < to_.channelCount(); ++c) pending_[c].resize(base[c] + std::size_t(got));
    return true;
}

bool AVAudioConverter::flush(std::optional<AVError>* outError) {
    flushed_ = true;
    if (!resampler_) return true;
    if (pending_.empty()) pending_.resize(to_.channelCount());
    std::vector<std::uint8_t*> outPtrs(to_.channelCount());
    for (;;) {
        const int room = std::max(swr_get_out_samples(resampler_->ctx, 0), 256);
        for (std::uint32_t c = 0; c < to_.channelCount(); ++c) {
            pending_[c].resize(pending_[c].size() + std::size_t(room));
            outPtrs[c] = reinterpret_cast<std::uint8_t*>(pending_[c].data() + pending_[c].size() - std::size_t(room));
        }
        const int got = swr_convert(resampler_->ctx, outPtrs.data(), room, nullptr, 0);
        for (std::uint32_t c = 0; c < to_.channelCount(); ++c)
            pending_[c].resize(pending_[c].size() - std::size_t(room) + std::size_t(std::max(got, 0)));
        if (got < 0) {
            if (outError) *outError = AVError(got, "Sample-rate conversion failed: " + ffmpegError(got));
            return false;
        }
        if (got == 0) break;
    }
    resampler_.reset();
    return true;
}

AVAudioConverterOutputStatus AVAudioConverter::convert(AVAudioPCMBuffer& output, std::optional<AVError>* outError,
                                                       const AVAudioConverterInputBlock& inputBlock) {
    if (outError) outError->reset();
    if (!(output.format() == to_)) {
        if (outError) *outError = AVError(-50, "Output buffer format " + output.format().description() +
                                                   " does not match the converter's output format " +
                                                   to_.description());
        return AVAudioConverterOutputStatus::error;
    }
    const AVAudioFrameCount capacity = output.frameCapacity();
    AVAudioFrameCount written = 0;
    bool ranDry = false;
    while (written < capacity) {
        const std::size_t available = pending_.empty() ? 0 : pending_[0].size() - pendingOffset_;
        if (available > 0) {
            const auto take = static_cast<AVAudioFrameCount>(std::min<std::size_t>(available, capacity - written));
            detail::storeFromFloat(pending_, pendingOffset_, take, output, written);
            written += take;
            pendingOffset_ += take;
            if (pendingOffset_ == pending_[0].size()) {
                for (auto& p : pending_) p.clear();
                pendingOffset_ = 0;
            }
            continue;
        }
        if (flushed_) break;
        if (inputEnded_) {
            if (!flush(outError)) {
                output.setFrameLength(written);
                return AVAudioConverterOutputStatus::error;
            }
            continue;
        }
        AVAudioConverterInputStatus status = AVAudioConverterInputStatus::endOfStream;
        const AVAudioPCMBuffer* input = inputBlock ? inputBlock(capacity - written, status) : nullptr;
        if (status == AVAudioConverterInputStatus::haveData && input) {
            if (!push(*input, outError)) {
                output.setFrameLength(written);
                return AVAudioConverterOutputStatus::error;
            }
        } else if (status == AVAudioConverterInputStatus::noDataNow) {
            ranDry = true;
            break;
        } else {
            inputEnded_ = true;
        }
    }
    output.setFrameLength(written);
    const bool drained = pending_.empty() || pending_[0].size() == pendingOffset_;
    if (flushed_ && drained) return AVAudioConverterOutputStatus::endOfStream;
    if (ranDry && written == 0) return AVAudioConverterOutputStatus::inputRanDry;
    return AVAudioConverterOutputStatus::haveData;
}

}  // namespace platform::avfoundation
