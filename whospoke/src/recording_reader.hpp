#pragma once
// A WAV file as the models take it, a block at a time: mono samples at the diarizer's rate, the same
// samples load_audio returns whole, so that a recording of any length is never held at once.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sherpa_onnx.h"
#include "wav_reader.hpp"

namespace whospoke {

// The library's linear resampler, fed piece by piece: the same samples as one call over the whole
// input, since it carries what each piece leaves over into the next.
class StreamResampler {
public:
    StreamResampler(int fileRate, int targetRate);  // throws ChainError
    ~StreamResampler();
    StreamResampler(const StreamResampler&) = delete;
    StreamResampler& operator=(const StreamResampler&) = delete;

    // Appends the output of `n` more input samples (`last`: the end of the input) to `out`.
    void feed(const float* samples, std::size_t n, bool last, std::vector<float>& out);

private:
    const SherpaOnnxLinearResampler* resampler_ = nullptr;
};

class RecordingReader {
public:
    // Opens the file and reads its header; throws ChainError with the texts of load_audio.
    RecordingReader(const std::string& path, int targetRate);

    // Appends up to `count` more samples to `out`: the number appended, 0 once all were given.
    // Throws ChainError for a sample that cannot be read and for a file that holds none.
    std::size_t read(std::vector<float>& out, std::size_t count);
    // Reads the samples not given yet without keeping them: their number. Throws as `read` does.
    std::size_t skipToEnd();
    // True once every sample has been given (reads ahead to know).
    bool atEnd();
    // Back to the first sample: the same samples come again.
    void rewind();

    int targetRate() const { return target_; }
    const std::string& path() const { return path_; }
    // The samples the file will give at most, from its header and size.
    double expectedSamples() const;

private:
    // The next block of the file, mixed and resampled, into `pending_`; false at the end.
    bool readBlock();

    std::string path_;
    WavReader reader_;
    int target_;
    std::optional<StreamResampler> resampler_;
    std::vector<float> block_, mono_;
    std::vector<float> pending_;  // read, not given yet from `taken_` on
    std::size_t taken_ = 0;
    std::uint64_t heard_ = 0;  // file frames read
    std::uint64_t given_ = 0;  // samples appended
    bool ended_ = false;
    bool noted_ = false;
};

}  // namespace whospoke
