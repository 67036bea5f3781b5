#include "diarization/offline/CentroidLinkage.hpp"

#include <cmath>
#include <limits>
#include <new>
#include <span>
#include <vector>

namespace {

// Every active cluster keeps its centroid and its nearest other cluster (memory O(n d), no
// distance matrix), so a merge costs one pass over the clusters plus a rescan of the clusters whose
// nearest neighbour was merged away.
class Linkage {
public:
    Linkage(std::vector<double>&& points, std::size_t n, std::size_t d, std::span<const std::size_t> sizes)
        : n_(n), d_(d), centroids_(std::move(points)), size_(n, 1), id_(n), active_(n, true),
          nearest_(n, 0), nearestDist_(n, std::numeric_limits<double>::infinity()) {
        for (std::size_t i = 0; i < n && i < sizes.size(); ++i) size_[i] = sizes[i];
        for (std::size_t i = 0; i < n; ++i) id_[i] = static_cast<double>(i);
        for (std::size_t i = 0; i < n; ++i) rescan(i);
    }

    bool run(double* out) {
        for (std::size_t step = 0; step + 1 < n_; ++step) {
            std::size_t a = n_;
            double best = std::numeric_limits<double>::infinity();
            for (std::size_t i = 0; i < n_; ++i) {
                if (!active_[i]) continue;
                if (std::isnan(nearestDist_[i])) return false;
                if (a == n_ || nearestDist_[i] < best) a = i, best = nearestDist_[i];
            }
            const std::size_t b = nearest_[a];
            if (std::isnan(best) || a == b || !active_[b]) return false;
            const double lo = std::min(id_[a], id_[b]), hi = std::max(id_[a], id_[b]);
            // The merged cluster lives on in the slot of a; b goes away.
            const double na = static_cast<double>(size_[a]), nb = static_cast<double>(size_[b]);
            for (std::size_t k = 0; k < d_; ++k)
                centroids_[a * d_ + k] = (na * centroids_[a * d_ + k] + nb * centroids_[b * d_ + k]) / (na + nb);
            size_[a] += size_[b];
            active_[b] = false;
            id_[a] = static_cast<double>(n_ + step);
            out[4 * step] = lo;
            out[4 * step + 1] = hi;
            out[4 * step + 2] = std::sqrt(best);
            out[4 * step + 3] = static_cast<double>(size_[a]);
            rescan(a);
            for (std::size_t i = 0; i < n_; ++i) {
                if (!active_[i] || i == a) continue;
                if (nearest_[i] == a || nearest_[i] == b) {
                    rescan(i);
                } else if (const double v = squared(i, a); v < nearestDist_[i] || std::isnan(v)) {
                    nearest_[i] = a;
                    nearestDist_[i] = v;
                }
            }
        }
        return true;
    }

private:
    double squared(std::size_t i, std::size_t j) const {
        double s = 0;
        for (std::size_t k = 0; k < d_; ++k) {
            const double diff = centroids_[i * d_ + k] - centroids_[j * d_ + k];
            s += diff * diff;
        }
        return s;
    }
    void rescan(std::size_t i) {
        nearestDist_[i] = std::numeric_limits<double>::infinity();
        nearest_[i] = i;
        for (std::size_t j = 0; j < n_; ++j) {
            if (j == i || !active_[j]) continue;
            const double v = squared(i, j);
            if (std::isnan(v)) {
                nearestDist_[i] = v;
                nearest_[i] = j;
                return;
            }
            if (nearest_[i] == i || v < nearestDist_[i]) nearest_[i] = j, nearestDist_[i] = v;
            // Nothing comes nearer than a copy, and ties keep the first: windows of audio heard
            // again (a loop, held music) make many copies, each of which would scan the rest.
            if (v == 0) return;
        }
    }

    std::size_t n_, d_;
    std::vector<double> centroids_;
    std::vector<std::size_t> size_;
    std::vector<double> id_;
    std::vector<bool> active_;
    std::vector<std::size_t> nearest_;
    std::vector<double> nearestDist_;
};

}  // namespace

namespace vocalith {

std::uint32_t computeCentroidLinkage(std::vector<double>&& points, std::size_t n, std::size_t d, double* linkage,
                                     std::size_t linkageLength, std::span<const std::size_t> sizes) {
    if (n <= 1) return 0;
    if (!linkage || d == 0) return 1;
    if (n >= (std::size_t{1} << 31) || d >= (std::size_t{1} << 31)) return 2;
    if (linkageLength < 4 * (n - 1)) return 3;
    if (points.size() < n * d) return 1;
    try {
        Linkage l(std::move(points), n, d, sizes);
        return l.run(linkage) ? 0 : 5;
    } catch (const std::bad_alloc&) {
        return 4;
    } catch (const std::exception&) {
        return 5;
    } catch (...) {
        return 255;
    }
}

}  // namespace vocalith

extern "C" std::uint32_t fastcluster_compute_centroid_linkage(const double* points, std::size_t n, std::size_t d,
                                                              double* linkage, std::size_t linkageLength) {
    if (n <= 1) return 0;
    if (!points || !linkage || d == 0) return 1;
    if (n >= (std::size_t{1} << 31) || d >= (std::size_t{1} << 31)) return 2;
    try {
        return vocalith::computeCentroidLinkage(std::vector<double>(points, points + n * d), n, d, linkage, linkageLength);
    } catch (const std::bad_alloc&) {
        return 4;
    }
}
