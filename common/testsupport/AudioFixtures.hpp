#pragma once
// Audio files for tests: WAV images written here, compressed files made from them by the ffmpeg
// command-line tool (installed by scripts/setup).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tavro::testsupport {

// Interleaved samples of `channels` channels; each channel c is amplitude * sin(2 pi f_c t), with
// frequencies[c] (0 gives a constant of `amplitude`).
std::vector<float> toneFrames(std::size_t frames, double rate, const std::vector<double>& frequencies,
                              double amplitude);

// Dictation as the stand-in recognizers hear it, 16 kHz PCM16: loud stretches are words, quiet
// ones pauses. Each stream number has its own rhythm: utterances of 2 to 4 s of syllables, pauses
// of 0.5 to 1.7 s (the longer ones end an utterance), and a second of silence at the end.
std::vector<std::int16_t> dictationSpeech(int stream, double seconds);

// The payload of an audio frame to vocalith-run or wordloom: the stream id, then the samples,
// each little-endian.
std::vector<std::uint8_t> audioFramePayload(std::uint32_t streamId, std::span<const std::int16_t> samples);

// A RIFF/WAVE file of interleaved samples: 16-bit PCM (clamped, rounded) or 32-bit float.
void writeWav(const std::string& path, const std::vector<float>& interleaved, int channels, int rate,
              bool float32 = false);

// The same with 64-bit float samples, every value kept as it is.
void writeFloat64Wav(const std::string& path, const std::vector<double>& interleaved, int channels, int rate);

// A 16-bit PCM RIFF/WAVE file written piece by piece, for recordings too long to hold: the header's
// lengths are set when it closes (a file of more than 4 GiB of data is refused).
class StreamingWav {
public:
    StreamingWav(const std::string& path, int channels, int rate);
    ~StreamingWav();
    StreamingWav(const StreamingWav&) = delete;
    StreamingWav& operator=(const StreamingWav&) = delete;
    // Interleaved samples, clamped and rounded like writeWav's.
    void write(const std::vector<float>& interleaved);
    // Sets the lengths and closes; throws when a write failed. The destructor closes too.
    void close();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A 16-bit PCM RIFF/WAVE file whose header states `statedDataBytes` of data while `heldDataBytes`
// of a quiet tone follow: a truncated file, or one whose header lies about its size.
void writeDamagedWav(const std::string& path, std::uint32_t rate, int channels, std::uint32_t statedDataBytes,
                     std::size_t heldDataBytes);

// Runs ffmpeg with the given arguments (quiet, overwrite); true on success.
bool runFfmpeg(const std::string& arguments);

// Encodes a WAV file into `out` with the given codec arguments, e.g. "-c:a libmp3lame -b:a 128k".
bool encodeAudio(const std::string& wav, const std::string& out, const std::string& codecArguments);

// An mp4 with a small video track and the WAV as AAC audio.
bool makeVideoWithAudio(const std::string& wav, const std::string& out, double seconds);

// What a file may carry besides its audio, each picture decoding to `side` x `side` RGBA pixels
// (64 MB at 4000): an MP3 of `audio` (any file ffmpeg reads) with `pictures` cover pictures, and a
// QuickTime movie of it as AAC with a PNG video track of two frames. Their plain counterparts are
// encodeAudio with "-c:a libmp3lame -b:a 128k" and "-c:a aac -b:a 96k" (the same audio bytes).
bool makeMp3WithCoverPictures(const std::string& audio, const std::string& out, int pictures, int side);
bool makeMovieWithPictureVideo(const std::string& audio, const std::string& out, int side);

// A long 16 kHz mono FLAC made quickly: the audio of `head` (any file ffmpeg reads), then silence
// to `seconds` in all. Two hours take about a second and 2 MB.
bool makeLongFlac(const std::string& head, double seconds, const std::string& out);
// The same as a 32-bit float WAV, for a head whose exact sample values matter (4 bytes a sample).
bool makeLongFloatWav(const std::string& head, double seconds, const std::string& out);
// `head` played `times` times in a row: a long recording with speech throughout. Written as a
// 32-bit float WAV (exact sample values) or, with `flac`, as 16-bit FLAC.
bool makeLoopedAudio(const std::string& head, int times, const std::string& out, bool flac = false);

// Writes the first `bytes` bytes of `from` to `to`.
void truncateCopy(const std::string& from, const std::string& to, std::size_t bytes);

std::size_t fileSize(const std::string& path);

// The WAV `from` with `chunks` chunks of a few bytes each (odd sizes padded) put between its
// format and data chunks, written to `to`.
void withChunksBeforeData(const std::string& from, const std::string& to, int chunks);

// The frequency of a tone from its rising zero crossings (0 with fewer than two).
double zeroCrossingHz(const std::vector<std::int16_t>& samples, double rate);

// Put before an espeak-ng command line: it opens a sound device even when it only writes a file,
// and pointed at no server its sound library leaves no runtime folder or link in the user's home.
inline constexpr const char* kNoSoundServer = "PULSE_SERVER=unix:/nonexistent ";

}  // namespace tavro::testsupport
