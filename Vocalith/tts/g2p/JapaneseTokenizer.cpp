#include "tts/g2p/JapaneseTokenizer.hpp"

#include <map>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vocalith {
namespace {

struct Scalar {
    std::size_t offset;
    std::size_t length;
    char32_t value;
};

std::vector<Scalar> scalars(const std::string& bytes) {
    std::vector<Scalar> out;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto byteCount = static_cast<std::int32_t>(bytes.size());
    std::int32_t next = 0;
    while (next < byteCount) {
        const std::int32_t at = next;
        UChar32 codePoint = 0;
        U8_NEXT(data, next, byteCount, codePoint);
        out.push_back({static_cast<std::size_t>(at), static_cast<std::size_t>(next - at),
                       codePoint < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(codePoint)});
    }
    return out;
}

constexpr std::uint32_t kMembershipMask = (1u << 18) - 1;

std::int64_t defaultCategory(std::uint32_t info) { return (info >> 18) & 0xFF; }

using Candidate = JapaneseTokenizer::Candidate;
using Node = JapaneseTokenizer::Node;
using Lattice = std::map<std::size_t, std::vector<std::size_t>>;  // node indexes by the byte they end at

// The unknown-word candidates at character ci: the run of its category when it groups, up to
// the category's length of characters sharing it, else the one character; one per template.
void addUnknownCandidates(const JapaneseMecabDictionary& dict, const std::vector<Scalar>& chars, std::size_t ci,
                          std::uint32_t info, std::map<std::int64_t, std::size_t>& runEnd,
                          std::vector<Candidate>& candidates) {
    const Scalar& ch = chars[ci];
    const std::int64_t category = defaultCategory(info);
    const std::uint32_t categoryMask = (category <= 31 ? (1u << category) : 0u) & kMembershipMask;
    const auto shares = [&](std::size_t index) { return (dict.charInfo(chars[index].value) & categoryMask) != 0; };
    std::vector<std::int64_t> lengths;
    const auto addLength = [&](std::int64_t length) {
        for (auto known : lengths)
            if (known == length) return;
        lengths.push_back(length);
    };
    if ((info >> 30) & 1u) {
        std::size_t& cached = runEnd[category];
        std::size_t runStop = ci;
        if (cached > ci) {
            runStop = cached;
        } else {
            while (runStop < chars.size() && shares(runStop)) ++runStop;
            cached = runStop;
        }
        if (runStop > ci) addLength(static_cast<std::int64_t>(chars[runStop - 1].offset + chars[runStop - 1].length - ch.offset));
    }
    const std::uint32_t groupLimit = (info >> 26) & 0xF;
    for (std::uint32_t j = 1; j <= groupLimit; ++j) {
        const std::size_t index = ci + j - 1;
        if (index >= chars.size() || !shares(index)) break;
        addLength(static_cast<std::int64_t>(chars[index].offset + chars[index].length - ch.offset));
    }
    if (lengths.empty()) addLength(static_cast<std::int64_t>(ch.length));

    const auto& names = dict.categoryNames();
    const std::string name = category < static_cast<std::int64_t>(names.size()) ? names[static_cast<std::size_t>(category)] : "DEFAULT";
    const auto templates = dict.unknown().entries(std::string_view(name));
    for (auto length : lengths)
        for (const auto& entry : templates) candidates.push_back({length, entry.leftID, entry.rightID, entry.cost, entry.featureOffset, true});
}

// Each candidate as a node linked to the cheapest of the nodes `before` that end where it starts.
void linkCandidates(const JapaneseMecabDictionary& dict, const std::vector<Candidate>& candidates,
                    const std::vector<std::size_t>& before, std::size_t offset, std::int64_t charType,
                    std::vector<Node>& nodes, Lattice& endingAt) {
    for (const Candidate& c : candidates) {
        std::size_t winner = before.front();
        std::int64_t best = 0;
        bool first = true;
        for (std::size_t index : before) {
            const Node& n = nodes[index];
            const std::int64_t total = n.cost + c.cost + dict.connectionCost(n.rightID, c.leftID);
            if (first || total < best) {
                best = total;
                winner = index;
                first = false;
            }
        }
        Node node;
        node.start = static_cast<std::int64_t>(offset);
        node.end = static_cast<std::int64_t>(offset) + c.byteLength;
        node.cost = best;
        node.rightID = c.rightID;
        node.featureOffset = c.featureOffset;
        node.isUnknown = c.isUnknown;
        node.charType = charType;
        node.previous = static_cast<std::int64_t>(winner);
        nodes.push_back(node);
        endingAt[static_cast<std::size_t>(node.end)].push_back(nodes.size() - 1);
    }
}

// The cheapest node ending at `end` with the end-of-sentence cost, or -1.
std::int64_t cheapestEnd(const JapaneseMecabDictionary& dict, const std::vector<Node>& nodes, const Lattice& endingAt,
                         std::size_t end) {
    const auto last = endingAt.find(end);
    if (last == endingAt.end()) return -1;
    std::int64_t winner = -1;
    std::int64_t best = 0;
    for (std::size_t index : last->second) {
        if (index == 0) continue;
        const std::int64_t total = nodes[index].cost + dict.connectionCost(nodes[index].rightID, 0);
        if (winner < 0 || total < best) {
            best = total;
            winner = static_cast<std::int64_t>(index);
        }
    }
    return winner;
}

// The words of the path back from `winner`, in text order.
std::vector<JapaneseTokenizer::Word> pathWords(const JapaneseMecabDictionary& dict, const std::string& text,
                                               const std::vector<Node>& nodes, std::int64_t winner) {
    std::vector<JapaneseTokenizer::Word> words;
    for (std::int64_t at = winner; at > 0; at = nodes[static_cast<std::size_t>(at)].previous) {
        const Node& n = nodes[static_cast<std::size_t>(at)];
        JapaneseTokenizer::Word w;
        std::string_view bytes(text);
        const std::string raw(bytes.substr(static_cast<std::size_t>(n.start), static_cast<std::size_t>(n.end - n.start)));
        w.surface = raw;
        if (!n.isUnknown) {
            const auto f = dict.system().feature(n.featureOffset);
            w.pron = f.second;
            w.kana = f.third;
        }
        w.charType = n.charType;
        w.isUnknown = n.isUnknown;
        words.push_back(std::move(w));
    }
    return {words.rbegin(), words.rend()};
}

}  // namespace

JapaneseTokenizer::JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary)
    : dictionary_(std::move(dictionary)) {}

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(const std::string& text) const {
    if (text.empty()) return {};
    const JapaneseMecabDictionary& dict = *dictionary_;
    const std::vector<Scalar> chars = scalars(text);

    // End of the latest run of each category seen: a run's later characters end where it ends, so
    // a long run is scanned once, not once per character.
    std::map<std::int64_t, std::size_t> runEnd;

    std::vector<Node> nodes{Node{}};
    Lattice endingAt{{0, {0}}};

    for (std::size_t ci = 0; ci < chars.size(); ++ci) {
        const Scalar& ch = chars[ci];
        const auto found = endingAt.find(ch.offset);
        if (found == endingAt.end() || found->second.empty()) continue;
        // Copied: linking below appends to the map, which may move this list.
        const std::vector<std::size_t> before = found->second;

        if (u_isUWhiteSpace(static_cast<UChar32>(ch.value))) {
            auto& after = endingAt[ch.offset + ch.length];
            after.insert(after.end(), before.begin(), before.end());
            continue;
        }

        std::vector<Candidate> candidates;
        for (const auto& e : dict.system().entries(text, ch.offset))
            candidates.push_back({e.byteLength, e.leftID, e.rightID, e.cost, e.featureOffset, false});
        const std::uint32_t info = dict.charInfo(ch.value);
        if (candidates.empty() || (info >> 31) != 0) addUnknownCandidates(dict, chars, ci, info, runEnd, candidates);
        linkCandidates(dict, candidates, before, ch.offset, defaultCategory(info), nodes, endingAt);
    }

    const std::int64_t winner = cheapestEnd(dict, nodes, endingAt, text.size());
    if (winner < 0) return {};
    return pathWords(dict, text, nodes, winner);
}

}  // namespace vocalith
