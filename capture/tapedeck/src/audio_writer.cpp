#include "audio_writer.hpp"

#include "capture/AudioFrame.hpp"
#include "resampler.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tapedeck {

std::int16_t pcm16(float x) {
    if (std::isnan(x)) return 0;
    return static_cast<std::int16_t>(std::trunc(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
}

std::vector<float> linear_resample_mono(std::span<const float> block, std::uint32_t inputRate) {
    const std::size_t n = block.size();
    if (n == 0 || inputRate == 0) return std::vector<float>(block.begin(), block.end());
    const float ratio = static_cast<float>(kOutputRate) / static_cast<float>(inputRate);
    const float length = std::round(ratio * static_cast<float>(n));
    const std::size_t m = length > 0.0f ? static_cast<std::size_t>(length) : 0;
    if (m <= 1) return {};
    std::vector<float> out(m);
    const float step = static_cast<float>(inputRate) / static_cast<float>(kOutputRate);
    float pos = 0.0f;
    for (std::size_t k = 0; k < m; ++k) {
        const float fl = std::floor(pos);
        const auto i = static_cast<std::size_t>(fl);
        if (i + 1 < n) {
            out[k] = block[i] + (pos - fl) * (block[i + 1] - block[i]);
        } else {
            out[k] = block[n - 1];
        }
        pos += step;
    }
    return out;
}

void write_audio_chunk(std::span<const float> block, StdoutWriter& out, const Log& log) {
    std::vector<std::uint8_t> payload;
    payload.reserve(2 * block.size());
    for (float x : block) {
        const auto u = static_cast<std::uint16_t>(pcm16(x));
        payload.push_back(static_cast<std::uint8_t>(u & 0xff));
        payload.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    if (auto err = out.writeFrame(capture::MSG_TYPE_AUDIO, payload)) {
        log("[tapedeck] CRITICAL: Failed to write to stdout: " + *err);
    }
}

void writer_loop(capture::Receiver<AudioChunk> audio, std::shared_ptr<StdoutWriter> out, std::uint32_t inputRate,
                 capture::Sender<Completion> completion, Log log) {
    enum class Path { PassThrough, Fft, Linear };
    Path path = Path::PassThrough;
    std::unique_ptr<FftResampler> resampler;
    if (inputRate != kOutputRate) {
        try {
            resampler = std::make_unique<FftResampler>(inputRate, kOutputRate, kResamplerBlock);
            path = Path::Fft;
        } catch (const std::exception& e) {
            log(std::string("[tapedeck] CRITICAL: Failed to create resampler (") + e.what() +
                "), trying fallback chunk size");
            try {
                resampler = std::make_unique<FftResampler>(inputRate, kOutputRate, kFallbackResamplerBlock);
                path = Path::Fft;
            } catch (const std::exception& e2) {
                log(std::string("[tapedeck] CRITICAL: Fallback resampler creation failed (") + e2.what() +
                    "), using linear fallback");
                path = Path::Linear;
            }
        }
    }

    std::vector<float> pending;
    const std::size_t block = resampler ? resampler->blockSize() : 0;
    for (;;) {
        std::optional<AudioChunk> item = audio.recv();
        if (!item || item->endOfStream) break;
        switch (path) {
            case Path::PassThrough: write_audio_chunk(item->samples, *out, log); break;
            case Path::Linear: {
                auto resampled = linear_resample_mono(item->samples, inputRate);
                if (!resampled.empty()) write_audio_chunk(resampled, *out, log);
                break;
            }
            case Path::Fft: {
                pending.insert(pending.end(), item->samples.begin(), item->samples.end());
                std::size_t offset = 0;
                while (pending.size() - offset >= block) {
                    std::span<const float> chunk(pending.data() + offset, block);
                    offset += block;
                    try {
                        write_audio_chunk(resampler->process(chunk), *out, log);
                    } catch (const std::exception& e) {
                        log(std::string("[tapedeck] CRITICAL: Resampling failed in writer: ") + e.what());
                    }
                }
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
                break;
            }
        }
    }

    if (path == Path::Fft) {
        std::size_t offset = 0;
        while (offset < pending.size()) {
            const std::size_t take = std::min(block, pending.size() - offset);
            std::vector<float> padded(block, 0.0f);
            std::copy_n(pending.begin() + static_cast<std::ptrdiff_t>(offset), take, padded.begin());
            offset += take;
            try {
                write_audio_chunk(resampler->process(padded), *out, log);
            } catch (const std::exception&) {
            }
        }
    }

    emit_json(*out, capture::CaptureEvent::ofType("drain-complete"));
    (void)completion.trySend(Completion{});
}

}  // namespace tapedeck
