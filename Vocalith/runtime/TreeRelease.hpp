#pragma once
// Taking apart a tree whose nodes own their children through a map of unique pointers, from a work
// list: a tree built from outside text can be as deep as the text is long, and letting each node's
// destructor free its children would recurse once per level.
#include <memory>
#include <vector>

namespace vocalith {

// Leaves `node` without children, every node below it freed childless.
template <typename Node>
void releaseChildren(Node& node) {
    std::vector<std::unique_ptr<Node>> pending;
    const auto detach = [&](Node& parent) {
        for (auto& entry : parent.children) pending.push_back(std::move(entry.second));
        parent.children.clear();
    };
    detach(node);
    while (!pending.empty()) {
        std::unique_ptr<Node> next = std::move(pending.back());
        pending.pop_back();
        detach(*next);
    }
}

}  // namespace vocalith
