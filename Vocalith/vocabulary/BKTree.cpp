#include "vocabulary/BKTree.hpp"

#include <algorithm>

#include "runtime/StringUtils.hpp"

namespace vocalith {

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : termCount_(static_cast<std::int64_t>(terms.size())) {
    std::vector<Pair> pairs;
    pairs.reserve(terms.size());
    for (const auto& term : terms) pairs.emplace_back(&term, term.textLowercased);
    root_ = buildTree(pairs);
}

std::unique_ptr<BKTree::Node> BKTree::buildTree(const std::vector<Pair>& pairs) {
    if (pairs.empty()) return nullptr;
    auto node = std::make_unique<Node>(Node{*pairs.front().first, pairs.front().second, {}});
    std::map<std::int64_t, std::vector<Pair>> groups;
    for (std::size_t i = 1; i < pairs.size(); ++i)
        groups[StringUtils::levenshteinDistance(pairs[i].second, node->normalizedText)].push_back(pairs[i]);
    for (const auto& [distance, group] : groups) node->children.emplace(distance, buildTree(group));
    return node;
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
