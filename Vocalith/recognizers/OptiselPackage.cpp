#include "recognizers/OptiselPackage.hpp"

#include "foundation/UUID.hpp"
#include "recognizers/OptiselError.hpp"
#include "tavro/PrivateFolder.hpp"

namespace vocalith {

namespace fs = std::filesystem;

namespace {
bool isInside(const fs::path& root, const fs::path& candidate) {
    auto r = root.begin();
    auto c = candidate.begin();
    for (; r != root.end(); ++r, ++c) {
        if (c == candidate.end() || *r != *c) return false;
    }
    return true;
}
}  // namespace

OptiselPackage OptiselPackage::prepare(const fs::path& package) {
    const fs::path root = fs::canonical(package);
    bool hasLink = false;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_symlink()) {
            hasLink = true;
            break;
        }
    }
    if (!hasLink) return {root, std::nullopt};
    const fs::path temp = fs::temp_directory_path() / platform::foundation::UUID::random().uuidString();
    const fs::path copy = temp / package.filename();
    try {
        // The copy sits in the shared temporary folder: the user's alone while it lives.
        if (const std::error_code error = tavro::makePrivateFolder(temp.string()))
            throw fs::filesystem_error("cannot create a private folder for the package copy", temp, error);
        // Planned whole before anything is written, so that links that would copy too much copy nothing.
        std::vector<CopyStep> steps;
        copyResolvingLinks(root, copy, {}, root, steps);
        for (const CopyStep& step : steps) {
            if (step.folder) fs::create_directory(step.destination);
            else fs::copy_file(step.source, step.destination);
        }
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(temp, ignored);
        throw;
    }
    return {copy, temp};
}

void OptiselPackage::cleanup() const {
    if (!temporaryDirectory) return;
    std::error_code ignored;
    fs::remove_all(*temporaryDirectory, ignored);
}

void OptiselPackage::copyResolvingLinks(const fs::path& from, const fs::path& to, std::set<fs::path> ancestors,
                                        const fs::path& root, std::vector<CopyStep>& steps) {
    const fs::path source = fs::canonical(from);
    // A link may only lead to another place inside the package; never copy in outside files.
    if (!isInside(root, source)) throw OptiselError::invalidModel("Package contains a symbolic link outside the package");
    if (steps.size() == maxCopiedEntries)
        throw OptiselError::invalidModel("Package links to more than " + std::to_string(maxCopiedEntries) +
                                         " files and folders");
    if (fs::is_directory(source)) {
        if (ancestors.count(source)) throw OptiselError::invalidModel("Package contains a symbolic-link cycle");
        ancestors.insert(source);
        steps.push_back({source, to, true});
        for (const auto& child : fs::directory_iterator(source))
            copyResolvingLinks(child.path(), to / child.path().filename(), ancestors, root, steps);
        return;
    }
    steps.push_back({source, to, false});
}

}  // namespace vocalith
