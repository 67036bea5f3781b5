#pragma once
// Centroid-linkage agglomerative clustering with the C entry the clustering code calls: n points
// of d values (row-major) in, n - 1 merge rows out, each (smaller child id, larger child id,
// Euclidean distance between the two clusters' centroids, new cluster size), in merge order; row
// i creates node n + i. A merged cluster's centroid is the size-weighted mean of its children's.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" {

// 0 success (also for n of 0 or 1), 1 a null pointer or d = 0, 2 n or d of 2^31 or more,
// 3 a buffer shorter than 4 (n - 1), 4 out of memory, 5 a NaN distance, 255 any other failure.
std::uint32_t fastcluster_compute_centroid_linkage(const double* points, std::size_t n, std::size_t d,
                                                   double* linkage, std::size_t linkageLength);
}

namespace vocalith {
// The same, taking the points over as the clusters' first centroids, so no second copy of them
// is made. `sizes`, when given, are the points' own sizes (clusters being joined further), which
// weigh the merged centroids; every point counts 1 otherwise. The status codes are those above.
std::uint32_t computeCentroidLinkage(std::vector<double>&& points, std::size_t n, std::size_t d, double* linkage,
                                     std::size_t linkageLength, std::span<const std::size_t> sizes = {});
}  // namespace vocalith
