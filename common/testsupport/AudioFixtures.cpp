#include "testsupport/AudioFixtures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>

namespace tavro::testsupport {

std::vector<float> toneFrames(std::size_t frames, double rate, const std::vector<double>& frequencies,
                              double amplitude) {
    const std::size_t channels = frequencies.size();
    std::vector<float> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels; ++c) {
            const double f = frequencies[c];
            out[i * channels + c] = static_cast<float>(
                f == 0 ? amplitude : amplitude * std::sin(2.0 * std::numbers::pi * f * double(i) / rate));
        }
    return out;
}

std::vector<std::int16_t> dictationSpeech(int stream, double seconds) {
    constexpr int rate = 16000;
    const auto total = static_cast<std::size_t>(seconds * rate);
    std::vector<std::int16_t> pcm(total, 0);
    std::uint32_t seed = 2654435761u * static_cast<std::uint32_t>(stream + 1);
    const auto next = [&seed](double lo, double hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
    };
    std::size_t at = static_cast<std::size_t>(next(0.1, 0.6) * rate);
    const std::size_t end = total > std::size_t(rate) ? total - rate : 0;
    while (at < end) {
        const std::size_t words = std::min(end, at + static_cast<std::size_t>(next(2.0, 4.0) * rate));
        const double pitch = next(140, 260);
        for (std::size_t i = at; i < words; ++i) {
            const double t = static_cast<double>(i - at) / rate;
            const double syllable = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4.0 * t);  // four syllables a second
            pcm[i] = static_cast<std::int16_t>(9000.0 * syllable * std::sin(2 * std::numbers::pi * pitch * t));
        }
        at = words + static_cast<std::size_t>(next(0.5, 1.7) * rate);
    }
    return pcm;
}

std::vector<std::uint8_t> audioFramePayload(std::uint32_t streamId, std::span<const std::int16_t> samples) {
    std::vector<std::uint8_t> body(4 + 2 * samples.size());
    for (int i = 0; i < 4; ++i) body[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(streamId >> (8 * i));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<std::uint16_t>(samples[i]);
        body[4 + 2 * i] = static_cast<std::uint8_t>(v & 0xff);
        body[5 + 2 * i] = static_cast<std::uint8_t>(v >> 8);
    }
    return body;
}

namespace {
void put32(std::ofstream& o, std::uint32_t v) {
    const char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
    o.write(b, 4);
}
void put16(std::ofstream& o, std::uint16_t v) {
    const char b[2] = {char(v & 0xFF), char((v >> 8) & 0xFF)};
    o.write(b, 2);
}

// The 44-byte header of a RIFF/WAVE file of `dataBytes` of samples.
void putHeader(std::ofstream& o, std::uint16_t formatTag, int channels, int rate, std::uint32_t bytesPerSample,
               std::uint32_t dataBytes) {
    o.write("RIFF", 4);
    put32(o, 36 + dataBytes);
    o.write("WAVEfmt ", 8);
    put32(o, 16);
    put16(o, formatTag);
    put16(o, static_cast<std::uint16_t>(channels));
    put32(o, static_cast<std::uint32_t>(rate));
    put32(o, static_cast<std::uint32_t>(rate) * std::uint32_t(channels) * bytesPerSample);
    put16(o, static_cast<std::uint16_t>(std::uint32_t(channels) * bytesPerSample));
    put16(o, static_cast<std::uint16_t>(bytesPerSample * 8));
    o.write("data", 4);
    put32(o, dataBytes);
}

std::ofstream wavWithHeader(const std::string& path, std::uint16_t formatTag, int channels, int rate,
                            std::uint32_t bytesPerSample, std::uint32_t dataBytes) {
    std::ofstream o(path, std::ios::binary);
    if (!o) throw std::runtime_error("cannot write " + path);
    putHeader(o, formatTag, channels, rate, bytesPerSample, dataBytes);
    return o;
}

std::int16_t pcm16(float v) { return static_cast<std::int16_t>(std::lround(std::clamp(double(v), -1.0, 1.0) * 32767.0)); }
}  // namespace

void writeWav(const std::string& path, const std::vector<float>& interleaved, int channels, int rate, bool float32) {
    const std::uint32_t bytesPerSample = float32 ? 4 : 2;
    auto o = wavWithHeader(path, float32 ? 3 : 1, channels, rate, bytesPerSample,
                           static_cast<std::uint32_t>(interleaved.size() * bytesPerSample));
    for (float v : interleaved) {
        if (float32) {
            std::uint32_t bits;
            std::memcpy(&bits, &v, 4);
            put32(o, bits);
        } else {
            put16(o, static_cast<std::uint16_t>(pcm16(v)));
        }
    }
}

void writeFloat64Wav(const std::string& path, const std::vector<double>& interleaved, int channels, int rate) {
    auto o = wavWithHeader(path, 3, channels, rate, 8, static_cast<std::uint32_t>(interleaved.size() * 8));
    for (double v : interleaved) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        put32(o, static_cast<std::uint32_t>(bits));
        put32(o, static_cast<std::uint32_t>(bits >> 32));
    }
}

struct StreamingWav::State {
    std::string path;
    std::ofstream out;
    int channels = 1;
    int rate = 0;
    std::uint64_t dataBytes = 0;
    std::vector<char> bytes;
};

StreamingWav::StreamingWav(const std::string& path, int channels, int rate)
    : state_(std::make_unique<State>(State{path, {}, channels, rate, 0, {}})) {
    state_->out.open(path, std::ios::binary);
    if (!state_->out) throw std::runtime_error("cannot write " + path);
    putHeader(state_->out, 1, channels, rate, 2, 0);
}

StreamingWav::~StreamingWav() {
    try {
        close();
    } catch (...) {
    }
}

void StreamingWav::write(const std::vector<float>& interleaved) {
    auto& b = state_->bytes;
    b.resize(interleaved.size() * 2);
    for (std::size_t i = 0; i < interleaved.size(); ++i) {
        const auto v = static_cast<std::uint16_t>(pcm16(interleaved[i]));
        b[2 * i] = char(v & 0xFF);
        b[2 * i + 1] = char(v >> 8);
    }
    state_->out.write(b.data(), static_cast<std::streamsize>(b.size()));
    state_->dataBytes += b.size();
}

void StreamingWav::close() {
    auto& o = state_->out;
    if (!o.is_open()) return;
    if (state_->dataBytes > 0xFFFFFFFFull - 36) throw std::runtime_error("more than 4 GiB of data for " + state_->path);
    o.seekp(0);
    putHeader(o, 1, state_->channels, state_->rate, 2, static_cast<std::uint32_t>(state_->dataBytes));
    o.close();
    if (o.fail()) throw std::runtime_error("cannot write " + state_->path);
}

void writeDamagedWav(const std::string& path, std::uint32_t rate, int channels, std::uint32_t statedDataBytes,
                     std::size_t heldDataBytes) {
    std::ofstream o(path, std::ios::binary);
    if (!o) throw std::runtime_error("cannot write " + path);
    const auto blockAlign = static_cast<std::uint16_t>(2 * channels);
    o.write("RIFF", 4);
    put32(o, 36 + statedDataBytes);
    o.write("WAVEfmt ", 8);
    put32(o, 16);
    put16(o, 1);
    put16(o, static_cast<std::uint16_t>(channels));
    put32(o, rate);
    put32(o, rate * blockAlign);
    put16(o, blockAlign);
    put16(o, 16);
    o.write("data", 4);
    put32(o, statedDataBytes);
    for (std::size_t i = 0; i < heldDataBytes / 2; ++i)
        put16(o, static_cast<std::uint16_t>(static_cast<std::int16_t>(8000.0 * std::sin(double(i) * 0.05))));
    if (heldDataBytes % 2) o.put(0);
}

bool runFfmpeg(const std::string& arguments) {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " </dev/null";
    return std::system(cmd.c_str()) == 0;
}

bool encodeAudio(const std::string& wav, const std::string& out, const std::string& codecArguments) {
    return runFfmpeg("-i '" + wav + "' " + codecArguments + " '" + out + "'");
}

bool makeVideoWithAudio(const std::string& wav, const std::string& out, double seconds) {
    return runFfmpeg("-f lavfi -i color=c=blue:s=64x48:r=10:d=" + std::to_string(seconds) + " -i '" + wav +
                     "' -map 0:v -map 1:a -c:v mpeg4 -c:a aac -b:a 96k '" + out + "'");
}

namespace {

// One PNG picture of a single colour: a few dozen kilobytes however large it decodes.
bool makePicture(const std::string& out, int side) {
    const std::string size = std::to_string(side) + "x" + std::to_string(side);
    return runFfmpeg("-f lavfi -i color=c=green:s=" + size + ",format=rgba -frames:v 1 '" + out + "'");
}

}  // namespace

bool makeMp3WithCoverPictures(const std::string& audio, const std::string& out, int pictures, int side) {
    const std::string picture = out + ".cover.png";
    if (!makePicture(picture, side)) return false;
    std::string inputs = "-i '" + audio + "'", maps = " -map 0:a";
    for (int i = 1; i <= pictures; ++i) {
        inputs += " -i '" + picture + "'";
        maps += " -map " + std::to_string(i);
    }
    const bool made = runFfmpeg(inputs + maps + " -c:a libmp3lame -b:a 128k -c:v copy -id3v2_version 3 -disposition:v attached_pic '" +
                                out + "'");
    std::remove(picture.c_str());
    return made;
}

bool makeMovieWithPictureVideo(const std::string& audio, const std::string& out, int side) {
    const std::string picture = out + ".frame.png";
    if (!makePicture(picture, side)) return false;
    const bool made = runFfmpeg("-loop 1 -framerate 1 -t 2 -i '" + picture + "' -i '" + audio +
                                "' -map 0:v -map 1:a -c:v copy -c:a aac -b:a 96k '" + out + "'");
    std::remove(picture.c_str());
    return made;
}

bool makeLongFlac(const std::string& head, double seconds, const std::string& out) {
    return runFfmpeg("-i '" + head + "' -af 'aresample=16000,aformat=sample_fmts=s16:channel_layouts=mono,apad=whole_dur=" +
                     std::to_string(seconds) + "' -t " + std::to_string(seconds) + " -c:a flac -compression_level 0 '" + out + "'");
}

bool makeLongFloatWav(const std::string& head, double seconds, const std::string& out) {
    return runFfmpeg("-i '" + head + "' -af 'aformat=sample_fmts=flt:channel_layouts=mono,apad=whole_dur=" + std::to_string(seconds) +
                     "' -t " + std::to_string(seconds) + " -c:a pcm_f32le '" + out + "'");
}

bool makeLoopedAudio(const std::string& head, int times, const std::string& out, bool flac) {
    return runFfmpeg("-stream_loop " + std::to_string(std::max(times - 1, 0)) + " -i '" + head + "' " +
                     (flac ? "-ac 1 -sample_fmt s16 -c:a flac -compression_level 0 '" : "-ac 1 -c:a pcm_f32le '") + out + "'");
}

void truncateCopy(const std::string& from, const std::string& to, std::size_t bytes) {
    std::ifstream in(from, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    data.resize(std::min(bytes, data.size()));
    std::ofstream o(to, std::ios::binary);
    o.write(data.data(), std::streamsize(data.size()));
}

std::size_t fileSize(const std::string& path) { return std::filesystem::file_size(path); }

void withChunksBeforeData(const std::string& from, const std::string& to, int chunks) {
    std::ifstream in(from, std::ios::binary);
    const std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t data = wav.find("data");
    if (data == std::string::npos) throw std::runtime_error(from + " has no data chunk");
    std::string extra;
    for (int i = 0; i < chunks; ++i) {
        extra += i % 2 ? "zzzz" : "JUNK";
        const auto size = static_cast<std::uint32_t>(i % 5);  // odd sizes carry their pad byte
        extra += std::string{static_cast<char>(size), 0, 0, 0};
        extra += std::string(size + (size & 1), 'x');
    }
    std::string out = wav.substr(0, data) + extra + wav.substr(data);
    const auto riff = static_cast<std::uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + static_cast<std::size_t>(i)] = static_cast<char>(riff >> (8 * i));
    std::ofstream(to, std::ios::binary) << out;
}

double zeroCrossingHz(const std::vector<std::int16_t>& samples, double rate) {
    int first = -1, last = -1, count = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (first < 0) first = static_cast<int>(i);
            last = static_cast<int>(i);
            ++count;
        }
    }
    return count < 2 ? 0.0 : (count - 1) * rate / (last - first);
}

}  // namespace tavro::testsupport
