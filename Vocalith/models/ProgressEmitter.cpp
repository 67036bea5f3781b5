#include "models/ProgressEmitter.hpp"

#include <algorithm>

namespace vocalith {

std::optional<double> ProgressStream::next() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !buffer_.empty() || ended_; });
    if (!buffer_.empty()) {
        const double v = buffer_.front();
        buffer_.pop_front();
        return v;
    }
    if (error_) std::rethrow_exception(error_);
    return std::nullopt;
}

void ProgressStream::send(double value) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        buffer_.push_back(value);
    }
    cv_.notify_all();
}

void ProgressStream::finish(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
        error_ = std::move(error);
    }
    cv_.notify_all();
}

std::shared_ptr<ProgressStream> ProgressEmitter::ensureSession() {
    std::lock_guard lock(mutex_);
    if (stream_) return stream_;
    return startSessionLocked();
}

std::shared_ptr<ProgressStream> ProgressEmitter::startSessionLocked() {
    if (stream_) return stream_;
    stream_ = std::make_shared<ProgressStream>();
    isActive_ = true;
    stream_->send(0.0);
    return stream_;
}

void ProgressEmitter::report(double progress) {
    std::lock_guard lock(mutex_);
    if (!isActive_ || !stream_) return;
    stream_->send(std::clamp(progress, 0.0, 1.0));
}

void ProgressEmitter::finishSession() {
    std::lock_guard lock(mutex_);
    if (!isActive_) return;
    if (stream_) {
        stream_->send(1.0);
        stream_->finish(nullptr);
    }
    stream_.reset();
    isActive_ = false;
}

void ProgressEmitter::failSession(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (stream_) stream_->finish(std::move(error));
    stream_.reset();
    isActive_ = false;
}

bool ProgressEmitter::isActive() const {
    std::lock_guard lock(mutex_);
    return isActive_;
}

}  // namespace vocalith
