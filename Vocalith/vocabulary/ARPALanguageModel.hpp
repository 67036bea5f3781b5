#pragma once
// A word bigram language model read from an ARPA back-off file; probabilities are kept as
// natural logarithms.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace vocalith {

class ARPAError : public std::runtime_error {
public:
    enum class Case { cannotOpen };
    // `reason`, when known, says why (a folder, a pipe, a device: not a regular file).
    static ARPAError cannotOpen(const std::string& path, const std::string& reason = {}) { return ARPAError(path, reason); }
    Case kind() const { return Case::cannotOpen; }
    const std::string& path() const { return path_; }

private:
    ARPAError(const std::string& path, const std::string& reason)
        : std::runtime_error("Cannot open ARPA file: " + path + (reason.empty() ? "" : " (" + reason + ")")), path_(path) {}
    std::string path_;
};

struct ARPALanguageModel {
    struct Entry {
        float logProb = 0.0f;
        float backoff = 0.0f;
    };

    static constexpr float log10ToNat = 2.3025851f;
    static constexpr float unkLogProb = -23.026f;

    std::unordered_map<std::string, Entry> unigrams;
    std::unordered_map<std::string, std::unordered_map<std::string, Entry>> bigrams;

    ARPALanguageModel() = default;

    static ARPALanguageModel load(const std::filesystem::path& url);
    float score(const std::string& word, const std::optional<std::string>& prev) const;
};

}  // namespace vocalith
