#include "avfoundation/AudioFileReader.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

namespace platform::avfoundation {

namespace {

// Input samples (all channels) one read takes at most.
constexpr std::size_t kReaderInputSamples = std::size_t(1) << 18;

void appendPlane0(std::vector<float>& out, const AVAudioPCMBuffer& buffer) {
    if (buffer.frameLength() == 0 || !buffer.floatChannelData()) return;
    const float* p = buffer.floatChannelData()[0];
    out.insert(out.end(), p, p + buffer.frameLength());
}

}  // namespace

struct AudioFileReader::Impl {
    AVAudioFile file;
    AVAudioFormat target;
    std::unique_ptr<AVAudioConverter> converter;  // none when the file is already mono at the rate
    std::shared_ptr<AVAudioPCMBuffer> input;
    std::shared_ptr<AVAudioPCMBuffer> output;
    AVAudioFrameCount inputFrames = 0;
    std::exception_ptr readFailure;
    bool inputEnded = false;
    bool done = false;

    Impl(const std::string& path, const AVAudioFormat& targetFormat) : file(path), target(targetFormat) {}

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
};

AudioFileReader::AudioFileReader(const std::string& path, const AudioFileReadOptions& options) {
    const auto target = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, options.sampleRate, 1, false);
    if (!target || !tavro::isRecordingSampleRate(options.sampleRate))
        throw AVError(-50, "Audio cannot be read at " + std::to_string(options.sampleRate) + " Hz");
    impl_ = std::make_unique<Impl>(path, *target);
    // A file shorter than its header says fails before any of it is converted, so no caller
    // works through a recording only to learn at its end that it was cut short.
    if (const auto missing = impl_->file.framesMissing()) {
        const auto length = impl_->file.length();
        throw AVError(kAudioFileEndOfFileError, "The audio data of " + path + " ends after " +
                                                    std::to_string(length - *missing) + " of its " +
                                                    std::to_string(length) + " frames");
    }
    const AVAudioFormat& source = impl_->file.processingFormat();
    if (source.channelCount() == 1 && source.sampleRate() == target->sampleRate()) return;
    impl_->converter = AVAudioConverter::make(source, *target);
    if (!impl_->converter)
        throw AVError(kAudioFileInvalidFileError, "The audio of " + path + " cannot be converted from " +
                                                      source.description() + " to " + target->description());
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
        auto& buffer = m.sized(m.input, fileFormat(), maxFrames);
        m.file.read(*buffer, maxFrames);
        if (buffer->frameLength() == 0) {
            m.done = true;
            return false;
        }
        appendPlane0(out, *buffer);
        return true;
    }

    const AVAudioFrameCount inFrames = m.inputFramesFor(maxFrames);
    auto& input = m.sized(m.input, fileFormat(), inFrames);
    auto& output = m.sized(m.output, m.target, maxFrames);
    const AVAudioConverterInputBlock supply = [&](AVAudioFrameCount, AVAudioConverterInputStatus& status)
        -> const AVAudioPCMBuffer* {
        status = AVAudioConverterInputStatus::endOfStream;
        if (m.inputEnded) return nullptr;
        try {
            m.file.read(*input, inFrames);
        } catch (...) {
            m.readFailure = std::current_exception();
            m.inputEnded = true;
            return nullptr;
        }
        if (input->frameLength() == 0) {
            m.inputEnded = true;
            return nullptr;
        }
        status = AVAudioConverterInputStatus::haveData;
        return input.get();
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

std::vector<float> AudioFileReader::readAll(const std::string& path, const AudioFileReadOptions& options) {
    AudioFileReader reader(path, options);
    std::vector<float> out;
    out.reserve(reader.expectedSamples());
    while (reader.readStep(out)) {
    }
    return out;
}

}  // namespace platform::avfoundation
