#pragma once
// The polyphonic characters the g2pW model decides and the bopomofo labels it chooses between,
// read from "POLYPHONIC_CHARS.txt" (one "<hanzi> <bopomofo>" line per pronunciation).
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vocalith {

class MandarinPolyphoneCatalog {
public:
    class LoadError : public std::runtime_error {
    public:
        enum class Case { malformed };
        static LoadError malformed(const std::string& message) { return LoadError(message); }
        Case errorCase() const { return Case::malformed; }

    private:
        explicit LoadError(const std::string& message)
            : std::runtime_error("POLYPHONIC_CHARS.txt parse error: " + message) {}
    };

    // Throws LoadError at the first malformed line.
    explicit MandarinPolyphoneCatalog(const std::string& text);
    // Read and UTF-8 errors pass on (std::filesystem::filesystem_error, std::runtime_error).
    static MandarinPolyphoneCatalog load(const std::filesystem::path& fileURL);

    std::optional<std::vector<int>> candidates(const std::string& character) const;
    std::optional<std::string> bopomofo(int labelIndex) const;
    std::optional<std::string> bopomofoDigitForm(int labelIndex) const;
    // The label with its tone mark as a trailing digit (ㄓㄨㄥˋ -> ㄓㄨㄥ4, no mark -> 1).
    static std::string toneDigitForm(const std::string& label);

    const std::vector<std::string>& chars() const { return chars_; }
    const std::vector<std::string>& labels() const { return labels_; }
    const std::map<std::string, std::vector<int>>& candidatesByChar() const { return candidatesByChar_; }
    const std::map<std::string, int>& charIndex() const { return charIndex_; }

private:
    std::vector<std::string> chars_;
    std::vector<std::string> labels_;
    std::map<std::string, std::vector<int>> candidatesByChar_;
    std::map<std::string, int> charIndex_;
};

}  // namespace vocalith
