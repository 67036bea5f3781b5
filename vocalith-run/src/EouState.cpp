#include "EouState.hpp"

namespace vocalith_run {

void EouState::setRootLocked(const std::filesystem::path& root) {
    rootDir_ = root;
    idle_.clear();
    ++generation_;
}

void EouState::setWarmupLocked(std::shared_ptr<EouStreamRecognizer> manager) {
    if (!manager) return;
    idle_["320ms"].push_back(std::move(manager));
}

void EouState::setRoot(const std::filesystem::path& root) {
    std::lock_guard lock(mutex_);
    setRootLocked(root);
}

void EouState::clear() {
    std::lock_guard lock(mutex_);
    rootDir_.reset();
    idle_.clear();
    loadFailure_.reset();
    ++generation_;
}

void EouState::recordLoadFailure(std::string reason) {
    std::lock_guard lock(mutex_);
    loadFailure_ = std::move(reason);
}

std::optional<std::string> EouState::loadFailure() const {
    std::lock_guard lock(mutex_);
    return loadFailure_;
}

std::optional<std::filesystem::path> EouState::getRoot() const {
    std::lock_guard lock(mutex_);
    return rootDir_;
}

void EouState::setWarmup(std::shared_ptr<EouStreamRecognizer> manager) {
    std::lock_guard lock(mutex_);
    setWarmupLocked(std::move(manager));
}

void EouState::install(const std::filesystem::path& root, std::shared_ptr<EouStreamRecognizer> manager) {
    std::lock_guard lock(mutex_);
    loadFailure_.reset();
    setRootLocked(root);
    setWarmupLocked(std::move(manager));
}

EouState::Checkout EouState::checkout(const std::string& folder) {
    std::lock_guard lock(mutex_);
    Checkout out;
    out.generation = generation_;
    const auto it = idle_.find(folder);
    if (it != idle_.end() && !it->second.empty()) {
        out.manager = std::move(it->second.back());
        it->second.pop_back();
    }
    return out;
}

bool EouState::checkin(std::shared_ptr<EouStreamRecognizer> manager, const std::string& folder, std::int64_t generation) {
    std::lock_guard lock(mutex_);
    if (!manager || generation != generation_ || !rootDir_) return false;
    auto& list = idle_[folder];
    if (static_cast<std::int64_t>(list.size()) >= kMaxIdlePerFolder) return false;
    list.push_back(std::move(manager));
    return true;
}

std::int64_t EouState::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

std::size_t EouState::idleCount(const std::string& folder) const {
    std::lock_guard lock(mutex_);
    const auto it = idle_.find(folder);
    return it == idle_.end() ? 0 : it->second.size();
}

}  // namespace vocalith_run
