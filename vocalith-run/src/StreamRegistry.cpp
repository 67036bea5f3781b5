#include "StreamRegistry.hpp"

namespace vocalith_run {

std::shared_ptr<StreamSession> StreamRegistry::add(std::shared_ptr<StreamSession> session) {
    std::lock_guard lock(mutex_);
    auto& slot = sessions_[session->sid()];
    return std::exchange(slot, std::move(session));
}

std::shared_ptr<StreamSession> StreamRegistry::get(std::uint32_t sid) const {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(sid);
    return it == sessions_.end() ? nullptr : it->second;
}

std::shared_ptr<StreamSession> StreamRegistry::remove(std::uint32_t sid) {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(sid);
    if (it == sessions_.end()) return nullptr;
    auto session = std::move(it->second);
    sessions_.erase(it);
    return session;
}

std::vector<std::shared_ptr<StreamSession>> StreamRegistry::removeAll() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<StreamSession>> all;
    for (auto& [sid, session] : sessions_) all.push_back(std::move(session));
    sessions_.clear();
    return all;
}

std::size_t StreamRegistry::count() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

}  // namespace vocalith_run
