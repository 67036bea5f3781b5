#include "diarization/lseend/LSEENDFeatureProvider.hpp"

#include <algorithm>
#include <limits>

#include "diarization/lseend/LSEENDError.hpp"
#include "runtime/AudioConverter.hpp"
#include "runtime/AudioMelSpectrogram.hpp"

namespace vocalith {

namespace {

// Chunk sizes the queues and the mel extractor can work with; the values come from the model file.
const LSEENDMetadata& checked(const LSEENDMetadata& m) {
    const std::int64_t limit = std::numeric_limits<int>::max() / 4;
    const bool ok = m.contextSize - m.subsampling + 1 >= 0 && m.nFFT() >= m.hopLength && m.nFFT() <= limit &&
                    m.chunkSize <= limit / m.subsampling && m.chunkSize * m.subsampling <= limit / m.hopLength &&
                    m.chunkSize * m.subsampling <= limit / m.nMels && m.melFrames() <= limit / m.nMels &&
                    m.convDelay <= limit / m.subsampling &&
                    m.convDelay * m.subsampling + m.contextSize <= (limit - m.nFFT()) / m.hopLength;
    if (!ok) throw LSEENDError::initializationFailed("LS-EEND config gives chunk sizes that cannot be cut");
    return m;
}

}  // namespace

LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& metadata, const std::optional<Snapshot>& snapshot)
    : nMels_(checked(metadata).nMels),
      chunkFrames_(metadata.chunkSize),
      flushSampleCount_(metadata.hopLength * (metadata.convDelay * metadata.subsampling + metadata.contextSize) +
                        metadata.nFFT() / 2),
      melQueue_(metadata.chunkSize * metadata.subsampling, metadata.contextSize,
                metadata.contextSize - metadata.subsampling + 1, metadata.nMels),
      audioQueue_(metadata.chunkSize * metadata.subsampling * metadata.hopLength, metadata.nFFT() / 2,
                  metadata.nFFT() / 2 - metadata.hopLength, 1),
      cmnMean_(static_cast<std::size_t>(metadata.nMels), 0.0f) {
    decoderMask_.assign(static_cast<std::size_t>(metadata.convDelay), 0.0f);
    decoderMask_.resize(static_cast<std::size_t>(metadata.convDelay + metadata.chunkSize), 1.0f);
    melSpectrogram_ = std::make_unique<AudioMelSpectrogram>(
        static_cast<int>(metadata.sampleRate), static_cast<int>(metadata.nMels), static_cast<int>(metadata.nFFT()),
        static_cast<int>(metadata.hopLength), static_cast<int>(metadata.winLength), 0.0f, 0, 1e-10f,
        AudioMelSpectrogram::LogFloorMode::clamped, true);
    converter_ = std::make_unique<AudioConverter>(static_cast<double>(metadata.sampleRate), false);
    if (snapshot) {
        melQueue_ = snapshot->melQueue;
        audioQueue_ = snapshot->audioQueue;
        cmnMean_ = snapshot->cmnMean;
        cmnCount_ = snapshot->cmnCount;
        decoderMaskEnd_ = snapshot->decoderMaskEnd;
        input_ = std::make_unique<LSEENDInput>(metadata, snapshot->state);
    } else {
        input_ = std::make_unique<LSEENDInput>(metadata);
    }
}

LSEENDFeatureProvider::~LSEENDFeatureProvider() = default;

void LSEENDFeatureProvider::enqueueAudio(const std::vector<float>& samples, std::optional<double> sampleRate,
                                         bool eagerPreprocessing) {
    std::lock_guard l(lock_);
    if (sampleRate) audioQueue_.append(converter_->resample(samples, *sampleRate));
    else audioQueue_.append(samples);
    if (eagerPreprocessing) processAudioQueueLocked();
}

std::int64_t LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path& url) {
    const auto samples = converter_->resampleAudioFile(url);
    std::lock_guard l(lock_);
    audioQueue_.append(samples);
    processAudioQueueLocked();
    return static_cast<std::int64_t>(samples.size());
}

void LSEENDFeatureProvider::processAudioQueueLocked() {
    const auto audio = audioQueue_.popAllChunks();
    if (!audio) return;
    auto mel = melSpectrogram_->computeFlatTransposed(*audio, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded);
    const std::size_t frames = static_cast<std::size_t>(mel.melLength);
    const std::size_t bins = static_cast<std::size_t>(nMels_);
    float* values = mel.mel.data();
    for (std::size_t i = 0; i < frames * bins; ++i) values[i] *= log10Scale;
    for (std::size_t f = 0; f < frames; ++f) {
        ++cmnCount_;
        const float w = 1.0f / static_cast<float>(cmnCount_);
        float* frame = values + f * bins;
        for (std::size_t b = 0; b < bins; ++b) {
            cmnMean_[b] += w * (frame[b] - cmnMean_[b]);
            frame[b] -= cmnMean_[b];
        }
    }
    melQueue_.append(std::span<const float>(values, frames * bins));
}

LSEENDInput* LSEENDFeatureProvider::emitNextChunk() {
    std::lock_guard l(lock_);
    processAudioQueueLocked();
    const auto chunk = melQueue_.popNextChunk();
    if (!chunk) return nullptr;
    const std::int64_t maskLength = static_cast<std::int64_t>(decoderMask_.size());
    const std::int64_t end = std::min(maskLength, decoderMaskEnd_ + chunkFrames_);
    decoderMaskEnd_ = end;
    const std::int64_t warm = std::min(chunkFrames_, maskLength - end);
    const std::span<const float> window(decoderMask_.data() + (end - chunkFrames_), static_cast<std::size_t>(chunkFrames_));
    input_->loadInputs(*chunk, window, warm);
    return input_.get();
}

std::int64_t LSEENDFeatureProvider::readyChunks() const {
    std::lock_guard l(lock_);
    return melQueue_.readyChunks();
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
    std::lock_guard l(lock_);
    audioQueue_.appendZeros(flushSampleCount_);
    const std::int64_t r = std::max<std::int64_t>(0, audioQueue_.unreadFloats() - audioQueue_.contextFloats()) %
                           audioQueue_.chunkFloats();
    if (r > 0) audioQueue_.appendZeros(audioQueue_.chunkFloats() - r);
    if (flush) processAudioQueueLocked();
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::takeSnapshot() const {
    std::lock_guard l(lock_);
    return Snapshot{input_->state().copy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

void LSEENDFeatureProvider::rollback(const Snapshot& snapshot, bool keepingState) {
    std::lock_guard l(lock_);
    if (!keepingState) input_->setState(snapshot.state);
    melQueue_ = snapshot.melQueue;
    audioQueue_ = snapshot.audioQueue;
    cmnMean_ = snapshot.cmnMean;
    cmnCount_ = snapshot.cmnCount;
    decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset() {
    std::lock_guard l(lock_);
    std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
    cmnCount_ = 0;
    decoderMaskEnd_ = 0;
    melQueue_.reset();
    audioQueue_.reset();
    input_->resetState();
}

std::vector<float> LSEENDFeatureProvider::cmnMean() const {
    std::lock_guard l(lock_);
    return cmnMean_;
}
std::int64_t LSEENDFeatureProvider::cmnCount() const {
    std::lock_guard l(lock_);
    return cmnCount_;
}
std::int64_t LSEENDFeatureProvider::decoderMaskEnd() const {
    std::lock_guard l(lock_);
    return decoderMaskEnd_;
}
StreamingChunkQueue LSEENDFeatureProvider::melQueue() const {
    std::lock_guard l(lock_);
    return melQueue_;
}
StreamingChunkQueue LSEENDFeatureProvider::audioQueue() const {
    std::lock_guard l(lock_);
    return audioQueue_;
}

}  // namespace vocalith
