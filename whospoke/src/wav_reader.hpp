#pragma once
// A WAV reader with the acceptance rules of the files the host sends: RIFF/WAVE with integer PCM,
// IEEE float or the extensible header. Failures are WavError with the reader's description.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace whospoke {

class WavError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SampleFormat { Int, Float };

struct WavSpec {
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t bytesPerSample = 0;  // block alignment / channels
    SampleFormat format = SampleFormat::Int;
};

class WavReader {
public:
    // Opens the file (a regular file: anything else is refused at once) and reads the header up to
    // the start of the data chunk; throws WavError.
    explicit WavReader(const std::string& path);

    const WavSpec& spec() const { return spec_; }
    std::uint32_t sampleCount() const { return sampleCount_; }  // all channels

    // Reads every sample in file order as a float (integers scaled by 2^(bits-1)); throws WavError
    // with the description of the first sample that cannot be read.
    std::vector<float> readAll();
    // The same samples in blocks: appends up to `maxSamples` (all channels) to `out`; false once
    // every sample has been read. Throws as readAll does.
    bool readBlock(std::vector<float>& out, std::size_t maxSamples);
    // The samples the data holds at most: the header's count, bounded by the bytes the file has.
    std::uint64_t samplesAvailable() const { return available_; }
    // Samples not read yet of the header's count.
    std::uint64_t samplesLeft() const { return remaining_; }
    // Back to the first sample, to read the same samples again; throws WavError.
    void rewind();

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    void readExact(void* out, std::size_t n);
    std::uint16_t u16();
    std::uint32_t u32();
    void skip(std::uint64_t n);
    void readFmt(std::uint32_t length);

    std::unique_ptr<std::FILE, FileCloser> file_;
    WavSpec spec_;
    std::uint32_t sampleCount_ = 0;
    std::uint64_t available_ = 0;
    std::uint64_t remaining_ = 0;
    long dataStart_ = 0;
    bool checked_ = false;
};

}  // namespace whospoke
