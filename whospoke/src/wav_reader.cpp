#include "wav_reader.hpp"

#include <array>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include <algorithm>

#include "tavro/FiniteBits.hpp"
#include "tavro/InputFile.hpp"

namespace whospoke {

namespace {

[[noreturn]] void illFormed(const char* reason) { throw WavError(std::string("Ill-formed WAVE file: ") + reason); }
[[noreturn]] void unsupported() { throw WavError("The wave format of the file is not supported."); }
[[noreturn]] void tooWide() { throw WavError("The sample has more bits than the destination type."); }

constexpr std::array<std::uint8_t, 16> kSubtypePcm{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                   0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
constexpr std::array<std::uint8_t, 16> kSubtypeFloat{0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                     0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

}  // namespace

WavReader::WavReader(const std::string& path) {
    try {
        auto in = tavro::openInputFile(path, tavro::input_kind::audio);
        file_.reset(::fdopen(in.fd(), "rb"));
        if (!file_) throw WavError(std::strerror(errno));
        in.release();
    } catch (const tavro::InputFileError& e) {
        // The caller's error names the path; an open that failed says only why, as the system does.
        const std::string prefix = "cannot open: ";
        const std::string& why = e.detail();
        throw WavError(e.reason() == tavro::InputFileError::Reason::cannotOpen && why.rfind(prefix, 0) == 0 ? why.substr(prefix.size()) : why);
    }
    std::setvbuf(file_.get(), nullptr, _IOFBF, 1 << 16);

    char tag[4];
    readExact(tag, 4);
    if (std::memcmp(tag, "RIFF", 4) != 0) illFormed("no RIFF tag found");
    u32();  // the RIFF length is not trusted
    readExact(tag, 4);
    if (std::memcmp(tag, "WAVE", 4) != 0) illFormed("no WAVE tag found");

    bool haveFmt = false;
    for (;;) {
        readExact(tag, 4);
        const std::uint32_t length = u32();
        if (std::memcmp(tag, "fmt ", 4) == 0) {
            readFmt(length);
            haveFmt = true;
        } else if (std::memcmp(tag, "fact", 4) == 0) {
            u32();  // a sample count; the data chunk's length says the same
            if (length > 4) skip(length - 4 + (length & 1u));
        } else if (std::memcmp(tag, "data", 4) == 0) {
            if (!haveFmt) illFormed("missing fmt chunk");
            const std::uint32_t samples = length / spec_.bytesPerSample;
            if (samples * spec_.bytesPerSample != length) illFormed("data chunk length is not a multiple of sample size");
            if (samples % spec_.channels != 0) illFormed("invalid data chunk length");
            sampleCount_ = samples;
            remaining_ = samples;
            // The header's count is not trusted for memory: a short file cannot hold more than its bytes.
            struct stat st {};
            const long at = std::ftell(file_.get());
            dataStart_ = at;
            available_ = sampleCount_;
            if (::fstat(::fileno(file_.get()), &st) == 0 && S_ISREG(st.st_mode) && at >= 0 && st.st_size >= at)
                available_ = std::min<std::uint64_t>(sampleCount_, static_cast<std::uint64_t>(st.st_size - at) / spec_.bytesPerSample);
            return;
        } else {
            // RIFF pads odd-sized chunks to an even length.
            skip(static_cast<std::uint64_t>(length) + (length & 1u));
        }
    }
}

void WavReader::readFmt(std::uint32_t length) {
    if (length < 16) illFormed("invalid fmt chunk size");
    const std::uint16_t formatTag = u16();
    const std::uint16_t channels = u16();
    const std::uint32_t sampleRate = u32();
    const std::uint32_t byteRate = u32();
    const std::uint16_t blockAlign = u16();
    std::uint16_t bits = u16();
    if (channels == 0) illFormed("file contains zero channels");
    const std::uint16_t bytesPerSample = blockAlign / channels;
    if (bits > static_cast<std::uint32_t>(bytesPerSample) * 8) illFormed("sample bits exceeds size of sample");
    if (static_cast<std::uint64_t>(byteRate) != static_cast<std::uint64_t>(blockAlign) * sampleRate)
        illFormed("inconsistent fmt chunk");
    if (bits % 8 != 0) illFormed("bits per sample is not a multiple of 8");
    if (bits == 0) illFormed("bits per sample is 0");

    SampleFormat format = SampleFormat::Int;
    std::uint64_t consumed = 16;
    if (formatTag == 1) {
        if (length != 16 && length != 18 && length != 40) illFormed("unexpected fmt chunk size");
        if (length != 16) {
            u16();  // extension size
            consumed += 2;
            if (bits != 8 && bits != 16 && bits != 24) illFormed("bits per sample is not 8 or 16");
        }
    } else if (formatTag == 3) {
        if (length != 16 && length != 18) illFormed("unexpected fmt chunk size");
        if (length == 18) {
            consumed += 2;
            if (u16() != 0) illFormed("unexpected WAVEFORMATEX size");
        }
        if (bits != 32) illFormed("bits per sample is not 32");
        format = SampleFormat::Float;
    } else if (formatTag == 0xFFFE) {
        if (length < 40) illFormed("unexpected fmt chunk size");
        if (u16() != 22) illFormed("unexpected WAVEFORMATEXTENSIBLE size");
        const std::uint16_t validBits = u16();
        u32();  // channel mask
        std::array<std::uint8_t, 16> subformat{};
        readExact(subformat.data(), subformat.size());
        consumed = 40;
        if (subformat == kSubtypePcm) {
            format = SampleFormat::Int;
        } else if (subformat == kSubtypeFloat) {
            format = SampleFormat::Float;
        } else {
            unsupported();
        }
        if (validBits != 0) bits = validBits;
    } else {
        unsupported();
    }
    skip(length - consumed + (length & 1u));

    spec_ = WavSpec{channels, sampleRate, bits, bytesPerSample, format};
}

std::vector<float> WavReader::readAll() {
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(available_));
    while (readBlock(out, 4096)) {
    }
    return out;
}

bool WavReader::readBlock(std::vector<float>& out, std::size_t maxSamples) {
    const auto bytes = spec_.bytesPerSample;
    const auto bits = spec_.bitsPerSample;
    // Which encodings can be read at all; the first sample decides, as with any sample-wise reader.
    if (!checked_ && sampleCount_ > 0) {
        if (spec_.format == SampleFormat::Float) {
            if (bytes > 4) tooWide();
            if (!(bytes == 4 && bits == 32)) unsupported();
        } else if (bits == 16) {
            if (bytes > 2) tooWide();
            if (bytes != 2) unsupported();
        } else {
            const bool known = (bytes == 1 && bits == 8) || (bytes == 3 && bits == 24) || (bytes == 4 && bits == 24) ||
                               (bytes == 4 && bits == 32) || (bytes == 2 && bits == 16);
            if (!known && bytes > 4) tooWide();
            if (!known) unsupported();
        }
    }
    checked_ = true;
    if (remaining_ == 0 || maxSamples == 0) return false;
    // The checks above leave 8 to 32 bits, so the scale is a power of two a float holds exactly.
    const float scale = std::ldexp(1.0f, bits - 1);
    std::array<std::uint8_t, 4096 * 4> block{};
    std::uint64_t want = std::min<std::uint64_t>(remaining_, maxSamples);
    while (want > 0) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(want, block.size() / bytes));
        readExact(block.data(), count * bytes);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* p = block.data() + i * bytes;
            if (spec_.format == SampleFormat::Float) {
                float v;
                std::memcpy(&v, p, 4);
                // Samples are outside input: one that is no number would pass through the models
                // and come back as an empty or a garbled result.
                if (tavro::notFinite(v)) {
                    const std::uint64_t at = sampleCount_ - remaining_ + i;
                    throw WavError("The sample at frame " + std::to_string(at / spec_.channels) + " of channel " +
                                   std::to_string(at % spec_.channels + 1) + " is not a finite number.");
                }
                out.push_back(v);
                continue;
            }
            std::int32_t v = 0;
            switch (bytes) {
                case 1: v = static_cast<std::int32_t>(p[0]) - 128; break;
                case 2: v = static_cast<std::int16_t>(p[0] | (p[1] << 8)); break;
                case 3:
                case 4:
                    if (bits == 24) {
                        v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                      static_cast<std::uint32_t>(p[1]) << 16 |
                                                      static_cast<std::uint32_t>(p[2]) << 24) >> 8;
                    } else {
                        v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                                      static_cast<std::uint32_t>(p[2]) << 16 |
                                                      static_cast<std::uint32_t>(p[3]) << 24);
                    }
                    break;
            }
            out.push_back(static_cast<float>(v) / scale);
        }
        want -= count;
        remaining_ -= count;
    }
    return true;
}

void WavReader::rewind() {
    if (dataStart_ < 0) throw WavError("the file cannot be read again");
    if (std::fseek(file_.get(), dataStart_, SEEK_SET) != 0) throw WavError(std::strerror(errno));
    remaining_ = sampleCount_;
}

void WavReader::readExact(void* out, std::size_t n) {
    if (n == 0) return;
    if (std::fread(out, 1, n, file_.get()) != n) {
        if (std::ferror(file_.get())) throw WavError(std::strerror(errno));
        throw WavError("Failed to read enough bytes.");
    }
}

std::uint16_t WavReader::u16() {
    std::uint8_t b[2];
    readExact(b, 2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t WavReader::u32() {
    std::uint8_t b[4];
    readExact(b, 4);
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void WavReader::skip(std::uint64_t n) {
    std::array<char, 4096> sink;
    while (n > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, sink.size()));
        readExact(sink.data(), step);
        n -= step;
    }
}

}  // namespace whospoke
