#pragma once
// A fuzzy index over vocabulary terms: every term within an edit distance of a word, without
// comparing the word with every term.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vocabulary/CustomVocabulary.hpp"

namespace vocalith {

class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText;
        std::int64_t distance;
    };

    explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

    std::vector<SearchResult> search(const std::string& query, std::int64_t maxDistance) const;
    bool isEmpty() const { return root_ == nullptr; }
    std::int64_t count() const { return termCount_; }

private:
    struct Node {
        Node(CustomVocabularyTerm t, std::string text) : term(std::move(t)), normalizedText(std::move(text)) {}
        CustomVocabularyTerm term;
        std::string normalizedText;
        std::map<std::int64_t, std::unique_ptr<Node>> children;
        ~Node();  // takes the subtree apart without one call per level
    };
    using Pair = std::pair<const CustomVocabularyTerm*, std::string>;
    static std::unique_ptr<Node> buildTree(std::vector<Pair> pairs);

    std::shared_ptr<const Node> root_;
    std::int64_t termCount_;
};

}  // namespace vocalith
