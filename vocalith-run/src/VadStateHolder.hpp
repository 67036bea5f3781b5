#pragma once
// The optional voice activity detector shared by every stream and by "vad-segment".
#include <memory>
#include <mutex>

namespace vocalith {
class VadManager;
}

namespace vocalith_run {

class VadStateHolder {
public:
    void setManager(std::shared_ptr<vocalith::VadManager> manager) {
        std::lock_guard lock(mutex_);
        manager_ = std::move(manager);
    }
    std::shared_ptr<vocalith::VadManager> getManager() const {
        std::lock_guard lock(mutex_);
        return manager_;
    }
    bool isLoaded() const {
        std::lock_guard lock(mutex_);
        return manager_ != nullptr;
    }
    void clear() { setManager(nullptr); }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<vocalith::VadManager> manager_;
};

}  // namespace vocalith_run
