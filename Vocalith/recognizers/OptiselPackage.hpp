#pragma once
// A model package ready to compile: the package itself, or a private copy with its symbolic
// links resolved when it holds any.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

namespace vocalith {

struct OptiselPackage {
    std::filesystem::path url;
    std::optional<std::filesystem::path> temporaryDirectory;

    // Throws OptiselError.invalidModel for a link cycle, a link that leads outside the package, or
    // links that would copy more than maxCopiedEntries files and folders; file-system errors pass
    // through. No copy is left behind on failure.
    static OptiselPackage prepare(const std::filesystem::path& package);
    // Removes the private copy, if any; errors are ignored.
    void cleanup() const;

    // Folders that each link to the next twice copy the last one 2^n times: a few links could fill
    // the disk.
    static constexpr std::size_t maxCopiedEntries = 10'000;

private:
    struct CopyStep {
        std::filesystem::path source;
        std::filesystem::path destination;
        bool folder;
    };
    // The copy's files and folders in the order they are made, each folder before what it holds;
    // throws as prepare() does, before anything is written.
    static std::vector<CopyStep> copyPlan(const std::filesystem::path& root, const std::filesystem::path& copy);
};

}  // namespace vocalith
