#pragma once
// An audio file opened for reading: any container and codec the decoder libraries know (wav, flac,
// mp3, m4a/aac, the audio track of an mp4 with video, ...). Frames are delivered in the processing
// format: 32-bit float, one plane per channel, at the file's own rate. Only the one audio stream
// read is probed and decoded: cover pictures, video, subtitles, data and other audio streams are
// dropped before anything decodes them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "avfoundation/AVAudioFormat.hpp"
#include "avfoundation/AVAudioPCMBuffer.hpp"
#include "avfoundation/AVError.hpp"

namespace platform::avfoundation {

// Error codes of this layer (the decoder's own negative codes pass through as they are).
constexpr int kAudioFileUnspecifiedError = 0x7768743F;  // 'wht?'
constexpr int kAudioFileEndOfFileError = -39;
constexpr int kAudioFileInvalidFileError = 0x64746121;  // 'dta!'

class AVAudioFile {
public:
    // Throws AVError naming the file when it is not a regular file (a pipe, a device, a folder),
    // cannot be opened, holds no decodable audio track, or states a sample rate no recording has
    // (outside 1 kHz to 768 kHz).
    explicit AVAudioFile(const std::string& path);
    // The file `open` reads, from its start: its own descriptor again, never the path reopened.
    struct FromStart {};
    AVAudioFile(const AVAudioFile& open, FromStart);
    ~AVAudioFile();
    AVAudioFile(const AVAudioFile&) = delete;
    AVAudioFile& operator=(const AVAudioFile&) = delete;

    const AVAudioFormat& processingFormat() const;
    // Frames in the file at its own rate: what the container states (a WAV's data size in the
    // codec's frames or its fact chunk, a FLAC's STREAMINFO count), else a decoded count (made on
    // first use by a pass of its own, unless the file was already read to its end).
    AVAudioFramePosition length() const;
    // For sizing: the decoded count when known, else the stated length or the container's duration
    // estimate (0 without one), never more than the file's bytes can hold.
    AVAudioFramePosition estimatedLength() const;
    // For a track whose stated length its bytes cannot hold (PCM, or a codec of a fixed number of
    // bits per sample): how many frames short it is at least (known at open, without decoding).
    // A read fails where the data ends.
    std::optional<AVAudioFramePosition> framesMissing() const;
    // For a container that states its data's size in bytes but whose codec packs frames in blocks:
    // the bytes held and the bytes stated, when fewer are held.
    struct DataShortfall {
        std::uint64_t heldBytes;
        std::uint64_t statedBytes;
    };
    std::optional<DataShortfall> dataBytesMissing() const;
    // Where a WAV of integer samples (8-bit unsigned, or 16, 24 or 32-bit signed, little-endian,
    // channels interleaved) holds them, for reading them in place: none for any other file, or
    // one whose data is cut short. Samples read from there are those `read` gives as `value /
    // 2^(8 x sampleBytes - 1)` (8-bit ones less 128 first), from the same bytes.
    struct PcmLayout {
        std::uint64_t dataOffset;  // of the first frame
        std::uint32_t frameBytes;
        std::uint32_t sampleBytes;
        std::uint32_t channels;
        AVAudioFramePosition frames;
        int sampleRate;
    };
    std::optional<PcmLayout> pcmLayout() const;
    AVAudioFramePosition framePosition() const;
    const std::string& path() const;
    // The file's audio streams besides the one read (its default one); they are never decoded.
    int otherAudioStreams() const;

    // Reads up to `frames` (at most the buffer's capacity and what remains) into the buffer from its
    // start and sets its frame length; 0 frames at the end, so a reader can loop until then without
    // asking for the length. Throws AVError when the data ends before
    // the stated length (a truncated file), on a read error, or when the buffer is not of the
    // processing format.
    void read(AVAudioPCMBuffer& buffer, AVAudioFrameCount frames);
    void read(AVAudioPCMBuffer& buffer) { read(buffer, buffer.frameCapacity()); }

private:
    void describe();  // the format and the lengths, from the open decoder
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::avfoundation
