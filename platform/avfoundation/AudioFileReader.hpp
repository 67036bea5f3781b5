#pragma once
// An audio file read as mono 32-bit float samples at one rate, step by step. Each step holds a
// bounded amount of input and output whatever the two rates and whatever the header claims, so a
// caller that works in pieces never holds the whole file, and one that collects it holds what the
// file really has. Every path of the system that opens an audio file reads it through here.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "avfoundation/AVAudioConverter.hpp"
#include "avfoundation/AVAudioFile.hpp"

namespace platform::avfoundation {

struct AudioFileReadOptions {
    double sampleRate = 16000.0;  // of the samples delivered
    AVSampleRateConverterAlgorithm algorithm = AVSampleRateConverterAlgorithm::normal;
    int quality = AVAudioQualityMedium;
    // Where the reader says what of the file it leaves (the audio streams besides the one read);
    // a plain line on standard error when unset.
    std::function<void(const std::string&)> note;
};

class AudioFileReader {
public:
    // Output frames one step delivers at most, unless the caller asks for fewer.
    static constexpr AVAudioFrameCount kMaximumStepFrames = 1 << 16;

    // Throws AVError naming the file when it cannot be opened, states a rate no recording has, or
    // cannot be converted to the requested rate.
    AudioFileReader(const std::string& path, const AudioFileReadOptions& options);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    const AVAudioFormat& fileFormat() const;
    // Output samples to expect, for reserving: bounded by what the file's bytes can hold.
    std::size_t expectedSamples() const;

    // Appends up to `maxFrames` (at most kMaximumStepFrames) converted samples to `out`; false once
    // everything has been delivered. Throws AVError naming the file when its data ends before its
    // stated length or cannot be read or converted: audio cut short never passes for the whole.
    bool readStep(std::vector<float>& out, AVAudioFrameCount maxFrames = kMaximumStepFrames);

    // Appends exactly `count` samples to `out`, fewer only where the file ends; false when none
    // were left. For callers that work in windows of their own size; the file is converted in
    // steps of `stepFrames`. A reader is read either by steps or by windows, not both. Throws as
    // readStep does.
    bool readWindow(std::vector<float>& out, std::size_t count, AVAudioFrameCount stepFrames = kMaximumStepFrames);

    // Back to the first sample of the file that was opened (its own descriptor, not its path
    // opened again): the same samples come again. Throws as the constructor does.
    void rewind();

    // The whole file; empty only when it holds no frames.
    static std::vector<float> readAll(const std::string& path, const AudioFileReadOptions& options);

private:
    void prepare(bool first);  // checks the opened file, sets up its conversion
    AudioFileReadOptions options_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::avfoundation
