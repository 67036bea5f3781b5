#pragma once
// A model package ready to compile: the package itself, or a private copy with its symbolic
// links resolved when it holds any.
#include <filesystem>
#include <optional>
#include <set>

namespace vocalith {

struct OptiselPackage {
    std::filesystem::path url;
    std::optional<std::filesystem::path> temporaryDirectory;

    // Throws OptiselError.invalidModel for a link cycle or a link that leads outside the package;
    // file-system errors pass through. No copy is left behind on failure.
    static OptiselPackage prepare(const std::filesystem::path& package);
    // Removes the private copy, if any; errors are ignored.
    void cleanup() const;

private:
    static void copyResolvingLinks(const std::filesystem::path& from, const std::filesystem::path& to,
                                   std::set<std::filesystem::path> ancestors, const std::filesystem::path& root);
};

}  // namespace vocalith
