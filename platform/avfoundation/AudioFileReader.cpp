#include "avfoundation/AudioFileReader.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include "tavro/StdoutWriter.hpp"

namespace platform::avfoundation {

namespace {

// Input samples (all channels) one read takes at most.
constexpr std::size_t kReaderInputSamples = std::size_t(1) << 18;

void appendPlane0(std::vector<float>& out, const AVAudioPCMBuffer& buffer) {
    if (buffer.frameLength() == 0 || !buffer.floatChannelData()) return;
    const float* p = buffer.floatChannelData()[0];
    out.insert(out.end(), p, p + buffer.frameLength());
}

// Equal weights summed in channel order, as the converter mixes: the same result on every run.
void mixPlanesToMono(const AVAudioPCMBuffer& in, AVAudioPCMBuffer& mono) {
    const std::size_t n = in.frameLength();
    const std::uint32_t channels = in.format().channelCount();
    float* const* src = in.floatChannelData();
    float* out = mono.floatChannelData()[0];
    if (channels == 2) {
        for (std::size_t i = 0; i < n; ++i) out[i] = (src[0][i] + src[1][i]) * 0.5f;
    } else {
        std::fill(out, out + n, 0.0f);
        for (std::uint32_t c = 0; c < channels; ++c)
            for (std::size_t i = 0; i < n; ++i) out[i] += src[c][i];
        const float w = 1.0f / static_cast<float>(channels);
        for (std::size_t i = 0; i < n; ++i) out[i] *= w;
    }
    mono.setFrameLength(static_cast<AVAudioFrameCount>(n));
}

}  // namespace

struct AudioFileReader::Impl {
    AVAudioFile file;
    AVAudioFormat target;
    AVAudioFormat monoAtFileRate;
    std::unique_ptr<AVAudioConverter> converter;  // only when the rate changes; channels are mixed here
    std::shared_ptr<AVAudioPCMBuffer> input;      // the file's channels
    std::shared_ptr<AVAudioPCMBuffer> mono;       // their mix, when there are several
    std::shared_ptr<AVAudioPCMBuffer> output;
    std::exception_ptr readFailure;
    bool inputEnded = false;
    bool done = false;
    std::vector<float> carry;  // converted samples a window did not take yet
    std::size_t carryAt = 0;

    Impl(const std::string& path, const AVAudioFormat& targetFormat)
        : file(path), target(targetFormat),
          monoAtFileRate(*AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32,
                                              file.processingFormat().sampleRate(), 1, false)) {}
    Impl(const AVAudioFile& open, const AVAudioFormat& targetFormat)
        : file(open, AVAudioFile::FromStart{}), target(targetFormat),
          monoAtFileRate(*AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32,
                                              file.processingFormat().sampleRate(), 1, false)) {}

    // Frames to read per request so that one request converts to about `outFrames`.
    AVAudioFrameCount inputFramesFor(AVAudioFrameCount outFrames) const {
        const AVAudioFormat& f = file.processingFormat();
        const double wanted = std::ceil(double(outFrames) * f.sampleRate() / target.sampleRate());
        const double most = double(std::max<std::size_t>(16, kReaderInputSamples / f.channelCount()));
        return static_cast<AVAudioFrameCount>(std::clamp(wanted, 16.0, most));
    }

    std::shared_ptr<AVAudioPCMBuffer>& sized(std::shared_ptr<AVAudioPCMBuffer>& buffer, const AVAudioFormat& format,
                                             AVAudioFrameCount frames) {
        if (!buffer || buffer->frameCapacity() != frames) {
            buffer = AVAudioPCMBuffer::make(format, frames);
            if (!buffer)
                throw AVError(kAudioFileUnspecifiedError, "No buffer of " + std::to_string(frames) +
                                                              " frames for reading " + file.path());
        }
        return buffer;
    }

    // The next `frames` frames of the file as one mono buffer; null at the end.
    const AVAudioPCMBuffer* readMono(AVAudioFrameCount frames) {
        auto& in = sized(input, file.processingFormat(), frames);
        file.read(*in, frames);
        if (in->frameLength() == 0) return nullptr;
        if (file.processingFormat().channelCount() == 1) return in.get();
        auto& mixed = sized(mono, monoAtFileRate, frames);
        mixPlanesToMono(*in, *mixed);
        return mixed.get();
    }
};

AudioFileReader::AudioFileReader(const std::string& path, const AudioFileReadOptions& options) : options_(options) {
    const auto target = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, options.sampleRate, 1, false);
    if (!target || !tavro::isRecordingSampleRate(options.sampleRate))
        throw AVError(-50, "Audio cannot be read at " + std::to_string(options.sampleRate) + " Hz");
    impl_ = std::make_unique<Impl>(path, *target);
    prepare(true);
}

void AudioFileReader::rewind() {
    auto again = std::make_unique<Impl>(impl_->file, impl_->target);
    impl_ = std::move(again);
    prepare(false);
}

void AudioFileReader::prepare(bool first) {
    const AudioFileReadOptions& options = options_;
    const std::string& path = impl_->file.path();
    const AVAudioFormat* target = &impl_->target;
    // A file shorter than its header says fails before any of it is converted, so no caller
    // works through a recording only to learn at its end that it was cut short.
    if (const auto missing = impl_->file.framesMissing()) {
        const auto length = impl_->file.length();
        throw AVError(kAudioFileEndOfFileError, "The audio data of " + path + " ends after " +
                                                    std::to_string(length - *missing) + " of its " +
                                                    std::to_string(length) + " frames");
    }
    if (const auto missing = impl_->file.dataBytesMissing()) {
        throw AVError(kAudioFileEndOfFileError, "The audio data of " + path + " ends after " +
                                                    std::to_string(missing->heldBytes) + " of its " +
                                                    std::to_string(missing->statedBytes) + " bytes");
    }
    if (const int others = impl_->file.otherAudioStreams(); first && others > 0) {
        const std::string text = "The audio file at " + path + " holds " + std::to_string(others + 1) +
                                 " audio streams: its default one is read, the other " +
                                 (others == 1 ? std::string("one is") : std::to_string(others) + " are") + " left";
        if (options.note) {
            options.note(text);
        } else {
            tavro::writeStderrLine("", text);
        }
    }
    if (impl_->monoAtFileRate.sampleRate() == target->sampleRate()) return;
    impl_->converter = AVAudioConverter::make(impl_->monoAtFileRate, *target);
    if (!impl_->converter)
        throw AVError(kAudioFileInvalidFileError, "The audio of " + path + " cannot be converted from " +
                                                      fileFormat().description() + " to " + target->description());
    impl_->converter->setSampleRateConverterAlgorithm(options.algorithm);
    impl_->converter->setSampleRateConverterQuality(options.quality);
}

AudioFileReader::~AudioFileReader() = default;

const AVAudioFormat& AudioFileReader::fileFormat() const { return impl_->file.processingFormat(); }

std::size_t AudioFileReader::expectedSamples() const {
    const double frames = double(std::max<AVAudioFramePosition>(0, impl_->file.estimatedLength()));
    return static_cast<std::size_t>(std::ceil(frames * impl_->target.sampleRate() / fileFormat().sampleRate()));
}

bool AudioFileReader::readStep(std::vector<float>& out, AVAudioFrameCount maxFrames) {
    Impl& m = *impl_;
    if (m.done) return false;
    maxFrames = std::clamp<AVAudioFrameCount>(maxFrames, 1, kMaximumStepFrames);
    if (!m.converter) {
        const AVAudioPCMBuffer* chunk = m.readMono(std::min(maxFrames, m.inputFramesFor(maxFrames)));
        if (!chunk) {
            m.done = true;
            return false;
        }
        appendPlane0(out, *chunk);
        return true;
    }

    const AVAudioFrameCount inFrames = m.inputFramesFor(maxFrames);
    auto& output = m.sized(m.output, m.target, maxFrames);
    const AVAudioConverterInputBlock supply = [&](AVAudioFrameCount, AVAudioConverterInputStatus& status)
        -> const AVAudioPCMBuffer* {
        status = AVAudioConverterInputStatus::endOfStream;
        if (m.inputEnded) return nullptr;
        const AVAudioPCMBuffer* chunk = nullptr;
        try {
            chunk = m.readMono(inFrames);
        } catch (...) {
            m.readFailure = std::current_exception();
        }
        if (!chunk) {
            m.inputEnded = true;
            return nullptr;
        }
        status = AVAudioConverterInputStatus::haveData;
        return chunk;
    };
    std::optional<AVError> error;
    const auto status = m.converter->convert(*output, &error, supply);
    if (m.readFailure) {
        m.done = true;
        std::rethrow_exception(m.readFailure);
    }
    if (status == AVAudioConverterOutputStatus::error) {
        m.done = true;
        throw AVError(error ? error->code() : kAudioFileUnspecifiedError,
                      "Converting the audio of " + m.file.path() + " failed: " +
                          (error ? error->localizedDescription() : std::string("unknown error")));
    }
    const bool any = output->frameLength() > 0;
    appendPlane0(out, *output);
    if (status == AVAudioConverterOutputStatus::endOfStream) m.done = true;
    return any || !m.done;
}

bool AudioFileReader::readWindow(std::vector<float>& out, std::size_t count, AVAudioFrameCount stepFrames) {
    Impl& m = *impl_;
    std::size_t taken = 0;
    while (taken < count) {
        if (m.carryAt == m.carry.size()) {
            m.carry.clear();
            m.carryAt = 0;
            if (!readStep(m.carry, stepFrames)) break;
            continue;
        }
        const std::size_t n = std::min(count - taken, m.carry.size() - m.carryAt);
        out.insert(out.end(), m.carry.begin() + std::ptrdiff_t(m.carryAt), m.carry.begin() + std::ptrdiff_t(m.carryAt + n));
        m.carryAt += n;
        taken += n;
    }
    return taken > 0;
}

std::vector<float> AudioFileReader::readAll(const std::string& path, const AudioFileReadOptions& options) {
    AudioFileReader reader(path, options);
    std::vector<float> out;
    out.reserve(reader.expectedSamples());
    while (reader.readStep(out)) {
    }
    return out;
}

}  // namespace platform::avfoundation
