#include "recognizers/OptiselPackage.hpp"

#include <algorithm>
#include <set>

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
        for (const CopyStep& step : copyPlan(root, copy)) {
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

std::vector<OptiselPackage::CopyStep> OptiselPackage::copyPlan(const fs::path& root, const fs::path& copy) {
    // From a work list, each folder's own path on the list only while what it holds is: a package
    // is outside input, and a copy of the folders above per level would cost the cube of its depth.
    struct Pending {
        fs::path from, to;
        bool resolved = false;  // `from` is its own canonical path
        bool leaving = false;   // the folder `from` is done: it is no longer above what comes
    };
    std::vector<CopyStep> steps;
    std::set<fs::path> ancestors;
    std::vector<Pending> pending{{root, copy, true}};  // the root comes resolved
    std::size_t entries = 1;  // planned or pending
    while (!pending.empty()) {
        Pending next = std::move(pending.back());
        pending.pop_back();
        if (next.leaving) {
            ancestors.erase(next.from);
            continue;
        }
        // Only a link is resolved: a path resolved whole at each level would walk the levels above
        // it again each time.
        const fs::path source = next.resolved ? std::move(next.from) : fs::canonical(next.from);
        // A link may only lead to another place inside the package; never copy in outside files.
        if (!isInside(root, source)) throw OptiselError::invalidModel("Package contains a symbolic link outside the package");
        if (!fs::is_directory(source)) {
            steps.push_back({source, std::move(next.to), false});
            continue;
        }
        if (!ancestors.insert(source).second) throw OptiselError::invalidModel("Package contains a symbolic-link cycle");
        steps.push_back({source, next.to, true});
        pending.push_back({source, {}, true, true});
        const std::size_t firstChild = pending.size();
        for (const auto& child : fs::directory_iterator(source)) {
            if (++entries > maxCopiedEntries)
                throw OptiselError::invalidModel("Package links to more than " + std::to_string(maxCopiedEntries) +
                                                 " files and folders");
            pending.push_back({child.path(), next.to / child.path().filename(), !child.is_symlink()});
        }
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(firstChild), pending.end());  // in listing order
    }
    return steps;
}

}  // namespace vocalith
