#include "speaker_join.hpp"

#include <algorithm>
#include <cmath>

namespace whospoke {

namespace {

constexpr float kLibraryDefaultThreshold = 0.5f;

// The print as a unit vector, or empty when it has no direction.
template <typename T>
std::vector<double> unit(const std::vector<T>& print) {
    double norm = 0;
    for (const float v : print) norm += static_cast<double>(v) * v;
    norm = std::sqrt(norm);
    if (!(norm > 0) || !std::isfinite(norm)) return {};
    std::vector<double> out(print.size());
    for (std::size_t i = 0; i < print.size(); ++i) out[i] = print[i] / norm;
    return out;
}

double cosine(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return -1;
    double ab = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += a[i] * b[i];
        bb += b[i] * b[i];
    }
    return bb > 0 ? ab / std::sqrt(bb) : -1;  // `a` is a unit vector
}

void addWeighted(std::vector<double>& sum, const std::vector<double>& print, double weight) {
    if (sum.empty()) sum.assign(print.size(), 0.0);
    for (std::size_t i = 0; i < print.size() && i < sum.size(); ++i) sum[i] += weight * print[i];
}

}  // namespace

SpeakerJoin::SpeakerJoin(float threshold, std::int32_t fixedCount)
    : maxDistance_(threshold == 0.0f ? kLibraryDefaultThreshold : threshold), fixedCount_(fixedCount) {}

std::vector<std::int32_t> SpeakerJoin::join(const std::vector<WindowSpeaker>& speakers) {
    std::vector<std::int32_t> out(speakers.size(), -1);
    // Compared with the speakers known before this window only, so that the order of the
    // window's own speakers does not decide who joins whom.
    const std::vector<std::int32_t> known = printed_;
    std::vector<std::vector<double>> prints;
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        prints.push_back(speakers[i].print ? unit(*speakers[i].print) : std::vector<double>{});
        if (prints[i].empty()) continue;
        double best = -2;
        for (const std::int32_t id : known) {
            const double similarity = cosine(prints[i], speakers_[static_cast<std::size_t>(id)].sum);
            if (1.0 - similarity < maxDistance_ && similarity > best) {
                best = similarity;
                out[i] = id;
            }
        }
    }
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        if (out[i] < 0) {
            out[i] = static_cast<std::int32_t>(speakers_.size());
            speakers_.push_back(Speaker{{}, out[i]});
            if (!prints[i].empty()) printed_.push_back(out[i]);
        }
        if (!prints[i].empty())
            addWeighted(speakers_[static_cast<std::size_t>(out[i])].sum, prints[i],
                        std::max(speakers[i].seconds, 1e-3));
    }
    // At most the count and one window's speakers are compared here, whatever the length.
    if (fixedCount_ > 0) mergeClosest(static_cast<std::size_t>(fixedCount_), false);
    return out;
}

void SpeakerJoin::finish() { mergeClosest(static_cast<std::size_t>(std::max(fixedCount_, 1)), true); }

void SpeakerJoin::mergeClosest(std::size_t floor, bool withinThreshold) {
    while (printed_.size() > floor) {
        std::size_t keep = 0, drop = 1;
        double best = -2;
        for (std::size_t a = 0; a < printed_.size(); ++a) {
            const std::vector<double> ua = unit(speakers_[static_cast<std::size_t>(printed_[a])].sum);
            for (std::size_t b = a + 1; b < printed_.size(); ++b) {
                const double c = cosine(ua, speakers_[static_cast<std::size_t>(printed_[b])].sum);
                if (c > best) {
                    best = c;
                    keep = a;
                    drop = b;
                }
            }
        }
        if (withinThreshold && !(1.0 - best < maxDistance_)) return;
        // The earlier speaker stays, so numbers follow the order the speakers were found in.
        Speaker& into = speakers_[static_cast<std::size_t>(printed_[keep])];
        Speaker& from = speakers_[static_cast<std::size_t>(printed_[drop])];
        for (std::size_t i = 0; i < into.sum.size() && i < from.sum.size(); ++i) into.sum[i] += from.sum[i];
        from.sum.clear();
        from.parent = printed_[keep];
        printed_.erase(printed_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
}

std::int32_t SpeakerJoin::resolve(std::int32_t id) {
    std::int32_t root = id;
    while (speakers_[static_cast<std::size_t>(root)].parent != root)
        root = speakers_[static_cast<std::size_t>(root)].parent;
    // Every id on the way points at the root from now on, so no chain is walked twice.
    while (id != root) {
        const std::int32_t next = speakers_[static_cast<std::size_t>(id)].parent;
        speakers_[static_cast<std::size_t>(id)].parent = root;
        id = next;
    }
    return root;
}

}  // namespace whospoke
