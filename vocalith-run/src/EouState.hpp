#pragma once
// The end-of-utterance model root and a pool of idle, loaded recognizers per chunk-size folder.
// Changing or clearing the root starts a new pool generation: recognizers handed out before it
// never come back.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "EouRecognizer.hpp"

namespace vocalith_run {

class EouState {
public:
    static constexpr std::int64_t kMaxIdlePerFolder = 2;

    void setRoot(const std::filesystem::path& root);
    void clear();
    std::optional<std::filesystem::path> getRoot() const;
    // Puts a warmed recognizer into the "320ms" list, outside the size limit.
    void setWarmup(std::shared_ptr<EouStreamRecognizer> manager);
    // setRoot and setWarmup in one turn, so that no checkout sees the root without its recognizer.
    void install(const std::filesystem::path& root, std::shared_ptr<EouStreamRecognizer> manager);
    // Why the last load of a root failed ("the load of <dir> failed: ..."), kept until a root is
    // installed or cleared, so that a stream refused for want of a root says why.
    void recordLoadFailure(std::string reason);
    std::optional<std::string> loadFailure() const;

    struct Checkout {
        std::shared_ptr<EouStreamRecognizer> manager;  // null when the folder has no idle one
        std::int64_t generation = 0;
    };
    // The most recently returned idle recognizer of the folder (last in, first out).
    Checkout checkout(const std::string& folder);
    // Keeps the recognizer when its generation is current, a root is set and the folder holds
    // fewer than two; otherwise it is released. True when kept.
    bool checkin(std::shared_ptr<EouStreamRecognizer> manager, const std::string& folder, std::int64_t generation);

    std::int64_t generation() const;
    std::size_t idleCount(const std::string& folder) const;

private:
    void setRootLocked(const std::filesystem::path& root);
    void setWarmupLocked(std::shared_ptr<EouStreamRecognizer> manager);

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> rootDir_;
    std::optional<std::string> loadFailure_;
    std::map<std::string, std::vector<std::shared_ptr<EouStreamRecognizer>>> idle_;
    std::int64_t generation_ = 0;
};

}  // namespace vocalith_run
