#include "vocabulary/BKTree.hpp"

#include <algorithm>

#include "runtime/StringUtils.hpp"
#include "runtime/TreeRelease.hpp"

namespace vocalith {

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : termCount_(static_cast<std::int64_t>(terms.size())) {
    std::vector<Pair> pairs;
    pairs.reserve(terms.size());
    for (const auto& term : terms) pairs.emplace_back(&term, term.textLowercased);
    root_ = buildTree(pairs);
}

// Terms that are all the same distance apart make a chain as deep as the vocabulary.
BKTree::Node::~Node() { releaseChildren(*this); }

std::unique_ptr<BKTree::Node> BKTree::buildTree(std::vector<Pair> pairs) {
    // Built from a work list rather than by recursion: a chain of terms the same distance apart is
    // as deep as the vocabulary. Each group's list is freed once it is split among its children.
    struct Pending {
        std::vector<Pair> pairs;
        std::unique_ptr<Node>* slot;
    };
    std::unique_ptr<Node> root;
    std::vector<Pending> work;
    if (!pairs.empty()) work.push_back({std::move(pairs), &root});
    while (!work.empty()) {
        Pending item = std::move(work.back());
        work.pop_back();
        auto& node = *item.slot = std::make_unique<Node>(*item.pairs.front().first, std::move(item.pairs.front().second));
        std::map<std::int64_t, std::vector<Pair>> groups;
        for (std::size_t i = 1; i < item.pairs.size(); ++i)
            groups[StringUtils::levenshteinDistance(item.pairs[i].second, node->normalizedText)].push_back(
                std::move(item.pairs[i]));
        item.pairs = {};
        for (auto& [distance, group] : groups) {
            auto& slot = node->children[distance];
            work.push_back({std::move(group), &slot});
        }
    }
    return root;
}

std::vector<BKTree::SearchResult> BKTree::search(const std::string& query, std::int64_t maxDistance) const {
    std::vector<SearchResult> results;
    if (!root_) return results;
    const std::string lowered = StringUtils::lowercased(query);
    std::vector<const Node*> stack{root_.get()};
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        const std::int64_t d = StringUtils::levenshteinDistance(lowered, node->normalizedText);
        if (d <= maxDistance) results.push_back({node->term, node->normalizedText, d});
        const std::int64_t low = std::max<std::int64_t>(0, d - maxDistance);
        const std::int64_t high = d + maxDistance;
        for (auto it = node->children.lower_bound(low); it != node->children.end() && it->first <= high; ++it)
            stack.push_back(it->second.get());
    }
    return results;
}

}  // namespace vocalith
