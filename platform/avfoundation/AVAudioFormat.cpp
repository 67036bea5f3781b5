#include "avfoundation/AVAudioFormat.hpp"

#include <cmath>
#include <sstream>

namespace platform::avfoundation {

namespace {
std::uint32_t sampleBytes(AVAudioCommonFormat f) {
    switch (f) {
        case AVAudioCommonFormat::pcmFormatFloat32: return 4;
        case AVAudioCommonFormat::pcmFormatFloat64: return 8;
        case AVAudioCommonFormat::pcmFormatInt16: return 2;
        case AVAudioCommonFormat::pcmFormatInt32: return 4;
        case AVAudioCommonFormat::otherFormat: return 0;
    }
    return 0;
}
}  // namespace

std::optional<AVAudioFormat> AVAudioFormat::make(AVAudioCommonFormat format, double sampleRate, std::uint32_t channels,
                                                 bool interleaved) {
    if (format == AVAudioCommonFormat::otherFormat) return std::nullopt;
    if (!std::isfinite(sampleRate) || sampleRate <= 0) return std::nullopt;
    if (channels == 0 || channels > 1024) return std::nullopt;
    // A single channel has no interleaving to speak of.
    return AVAudioFormat(format, sampleRate, channels, channels == 1 ? false : interleaved);
}

std::optional<AVAudioFormat> AVAudioFormat::make(const AudioStreamBasicDescription& d) {
    if (d.mFormatID != kAudioFormatLinearPCM || (d.mFormatFlags & kAudioFormatFlagIsBigEndian)) return std::nullopt;
    const bool isFloat = d.mFormatFlags & kAudioFormatFlagIsFloat;
    const bool isSigned = d.mFormatFlags & kAudioFormatFlagIsSignedInteger;
    AVAudioCommonFormat f = AVAudioCommonFormat::otherFormat;
    if (isFloat && d.mBitsPerChannel == 32) f = AVAudioCommonFormat::pcmFormatFloat32;
    else if (isFloat && d.mBitsPerChannel == 64) f = AVAudioCommonFormat::pcmFormatFloat64;
    else if (!isFloat && isSigned && d.mBitsPerChannel == 16) f = AVAudioCommonFormat::pcmFormatInt16;
    else if (!isFloat && isSigned && d.mBitsPerChannel == 32) f = AVAudioCommonFormat::pcmFormatInt32;
    if (f == AVAudioCommonFormat::otherFormat) return std::nullopt;
    const bool nonInterleaved = d.mFormatFlags & kAudioFormatFlagIsNonInterleaved;
    const std::uint32_t expectedFrameBytes = sampleBytes(f) * (nonInterleaved ? 1 : d.mChannelsPerFrame);
    if (d.mBytesPerFrame != expectedFrameBytes) return std::nullopt;
    return make(f, d.mSampleRate, d.mChannelsPerFrame, !nonInterleaved);
}

std::uint32_t AVAudioFormat::bytesPerSample() const { return sampleBytes(commonFormat_); }

AudioStreamBasicDescription AVAudioFormat::streamDescription() const {
    AudioStreamBasicDescription d;
    d.mSampleRate = sampleRate_;
    d.mFormatID = kAudioFormatLinearPCM;
    const bool isFloat = commonFormat_ == AVAudioCommonFormat::pcmFormatFloat32 ||
                         commonFormat_ == AVAudioCommonFormat::pcmFormatFloat64;
    d.mFormatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) | kAudioFormatFlagIsPacked |
                     (interleaved_ ? 0u : kAudioFormatFlagIsNonInterleaved);
    d.mBytesPerFrame = bytesPerSample() * (interleaved_ ? channels_ : 1);
    d.mFramesPerPacket = 1;
    d.mBytesPerPacket = d.mBytesPerFrame;
    d.mChannelsPerFrame = channels_;
    d.mBitsPerChannel = bytesPerSample() * 8;
    return d;
}

std::string AVAudioFormat::description() const {
    const char* name = "";
    switch (commonFormat_) {
        case AVAudioCommonFormat::pcmFormatFloat32: name = "Float32"; break;
        case AVAudioCommonFormat::pcmFormatFloat64: name = "Float64"; break;
        case AVAudioCommonFormat::pcmFormatInt16: name = "Int16"; break;
        case AVAudioCommonFormat::pcmFormatInt32: name = "Int32"; break;
        case AVAudioCommonFormat::otherFormat: name = "Other"; break;
    }
    std::ostringstream out;
    out << "<AVAudioFormat: " << channels_ << " ch, " << sampleRate_ << " Hz, " << name;
    if (channels_ > 1) out << (interleaved_ ? ", interleaved" : ", deinterleaved");
    out << ">";
    return out.str();
}

}  // namespace platform::avfoundation
