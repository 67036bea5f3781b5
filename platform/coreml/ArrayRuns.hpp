#pragma once
// An array's elements in row-major order as runs of evenly spaced elements: the innermost
// dimensions whose strides follow on from each other merge into one run (a dense array is a single
// run, a padded one a run per row), and the outer dimensions are stepped through with running
// offsets, so walking an array costs no division or multiplication per element.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "coreml/MLMultiArray.hpp"

namespace platform::coreml::detail {

struct RunLayout {
    std::int64_t length = 1;  // elements per run
    std::int64_t step = 1;    // stride between the elements of a run
    std::size_t outer = 0;    // dimensions [0, outer) are stepped through, one run per index
};

inline RunLayout runLayout(const Shape& shape, const Shape& strides) {
    RunLayout layout;
    layout.outer = shape.size();
    while (layout.outer > 0) {
        const std::size_t d = layout.outer - 1;
        const std::int64_t n = shape[d];
        if (n == 1) {
            --layout.outer;
        } else if (layout.length == 1) {
            layout.length = n;
            layout.step = strides[d];
            --layout.outer;
        } else if (strides[d] == layout.step * layout.length) {
            layout.length *= n;
            --layout.outer;
        } else {
            break;
        }
    }
    return layout;
}

// Calls visit(offset, length, step) for each run in row-major order, the runs starting from run
// `firstRun`; stops early when visit returns false. Nothing is visited when a dimension is 0.
template <typename Visit>
void forEachRun(const Shape& shape, const Shape& strides, Visit&& visit, std::int64_t firstRun = 0) {
    for (const auto n : shape) {
        if (n == 0) return;
    }
    const RunLayout layout = runLayout(shape, strides);
    if (layout.outer == 0) {
        if (firstRun == 0) visit(std::int64_t{0}, layout.length, layout.step);
        return;
    }
    // An odometer over the outer dimensions; ranks past 16 are no model's, but still walk.
    std::array<std::int64_t, 16> small{};
    std::vector<std::int64_t> large;
    std::int64_t* index = small.data();
    if (layout.outer > small.size()) {
        large.assign(layout.outer, 0);
        index = large.data();
    }
    std::int64_t offset = 0;
    for (std::size_t d = layout.outer; d-- > 0 && firstRun > 0;) {
        index[d] = firstRun % shape[d];
        firstRun /= shape[d];
        offset += index[d] * strides[d];
    }
    if (firstRun > 0) return;  // past the last run
    for (;;) {
        if (!visit(offset, layout.length, layout.step)) return;
        std::size_t d = layout.outer;
        for (;;) {
            if (d == 0) return;
            --d;
            if (++index[d] < shape[d]) {
                offset += strides[d];
                break;
            }
            offset -= (shape[d] - 1) * strides[d];
            index[d] = 0;
        }
    }
}

}  // namespace platform::coreml::detail
