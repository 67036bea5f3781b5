#include "JapaneseDictionaryWriter.hpp"

#include <fstream>
#include <set>
#include <stdexcept>

namespace vocalith::test {
namespace {

void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

struct Unit {
    std::int32_t base = 0;
    std::uint32_t check = 0;
    bool used = false;
};

class DoubleArrayBuilder {
public:
    explicit DoubleArrayBuilder(const std::vector<std::pair<std::string, std::int32_t>>& keys) : keys_(keys) {
        units_.resize(1);
        units_[0].used = true;
        if (!keys_.empty()) place(0, keys_.size(), 0, 0);
    }
    const std::vector<Unit>& units() const { return units_; }

private:
    // Children of the node at `unit` that holds keys [lo, hi) sharing their first `depth` bytes.
    void place(std::size_t lo, std::size_t hi, std::size_t depth, std::size_t unit) {
        std::vector<std::uint32_t> labels;
        for (std::size_t k = lo; k < hi; ++k) {
            const std::string& key = keys_[k].first;
            const std::uint32_t label = key.size() == depth ? 0 : static_cast<unsigned char>(key[depth]) + 1u;
            if (labels.empty() || labels.back() != label) labels.push_back(label);
        }
        std::int32_t base = 1;
        for (;; ++base) {
            if (usedBases_.count(base)) continue;
            bool free = true;
            for (auto l : labels) {
                const std::size_t at = static_cast<std::size_t>(base) + l;
                if (at < units_.size() && units_[at].used) {
                    free = false;
                    break;
                }
            }
            if (free) break;
        }
        usedBases_.insert(base);
        units_[unit].base = base;
        for (auto l : labels) {
            const std::size_t at = static_cast<std::size_t>(base) + l;
            if (at >= units_.size()) units_.resize(at + 1);
            units_[at].used = true;
            units_[at].check = static_cast<std::uint32_t>(base);
        }
        std::size_t k = lo;
        while (k < hi) {
            const std::string& key = keys_[k].first;
            const std::uint32_t label = key.size() == depth ? 0 : static_cast<unsigned char>(key[depth]) + 1u;
            std::size_t end = k + 1;
            while (end < hi) {
                const std::string& other = keys_[end].first;
                const std::uint32_t l = other.size() == depth ? 0 : static_cast<unsigned char>(other[depth]) + 1u;
                if (l != label) break;
                ++end;
            }
            const std::size_t child = static_cast<std::size_t>(base) + label;
            if (label == 0)
                units_[child].base = -keys_[k].second - 1;
            else
                place(k, end, depth + 1, child);
            k = end;
        }
    }

    const std::vector<std::pair<std::string, std::int32_t>>& keys_;
    std::vector<Unit> units_;
    std::set<std::int32_t> usedBases_;
};

}  // namespace

std::string doubleArrayBytes(const std::map<std::string, std::int32_t>& keys) {
    const std::vector<std::pair<std::string, std::int32_t>> sorted(keys.begin(), keys.end());
    DoubleArrayBuilder builder(sorted);
    std::string out;
    for (const Unit& u : builder.units()) {
        put32(out, static_cast<std::uint32_t>(u.base));
        put32(out, u.check);
    }
    return out;
}

std::string lexiconBytes(const std::map<std::string, std::vector<MecabToken>>& entries, std::uint32_t leftSize,
                         std::uint32_t rightSize) {
    std::map<std::string, std::int32_t> values;
    std::string tokens, features;
    std::uint32_t index = 0;
    for (const auto& [key, list] : entries) {
        if (list.size() > 255) throw std::invalid_argument("a key holds at most 255 tokens");
        values[key] = static_cast<std::int32_t>(index * 256 + list.size());
        for (const auto& t : list) {
            put16(tokens, t.leftID);
            put16(tokens, t.rightID);
            put16(tokens, 0);
            put16(tokens, static_cast<std::uint16_t>(t.cost));
            put32(tokens, static_cast<std::uint32_t>(features.size()));
            put32(tokens, 0);
            features += t.feature;
            features += '\0';
            ++index;
        }
    }
    const std::string darts = doubleArrayBytes(values);
    std::string out;
    put32(out, 0xef718f77u);
    put32(out, 102);
    put32(out, 0);
    put32(out, index);
    put32(out, leftSize);
    put32(out, rightSize);
    put32(out, static_cast<std::uint32_t>(darts.size()));
    put32(out, static_cast<std::uint32_t>(tokens.size()));
    put32(out, static_cast<std::uint32_t>(features.size()));
    put32(out, 0);
    std::string charset = "UTF-8";
    charset.resize(32, '\0');
    out += charset;
    return out + darts + tokens + features;
}

std::uint32_t charInfoWord(std::uint32_t membership, std::uint32_t defaultCategory, std::uint32_t length, bool group,
                           bool invoke) {
    return (membership & 0x3FFFFu) | ((defaultCategory & 0xFFu) << 18) | ((length & 0xFu) << 26) |
           (group ? 1u << 30 : 0u) | (invoke ? 1u << 31 : 0u);
}

std::string charBinBytes(const std::vector<std::string>& names, const std::function<std::uint32_t(char32_t)>& info) {
    std::string out;
    put32(out, static_cast<std::uint32_t>(names.size()));
    for (std::string name : names) {
        name.resize(32, '\0');
        out += name;
    }
    for (char32_t c = 0; c < 0xFFFF; ++c) put32(out, info(c));
    return out;
}

std::string matrixBytes(std::uint16_t leftSize, std::uint16_t rightSize,
                        const std::function<std::int16_t(std::uint16_t, std::uint16_t)>& cost) {
    std::string out;
    put16(out, leftSize);
    put16(out, rightSize);
    std::vector<std::int16_t> costs(static_cast<std::size_t>(leftSize) * rightSize, 0);
    for (std::uint16_t l = 0; l < rightSize; ++l)
        for (std::uint16_t r = 0; r < leftSize; ++r) costs[r + static_cast<std::size_t>(leftSize) * l] = cost(r, l);
    for (auto c : costs) put16(out, static_cast<std::uint16_t>(c));
    return out;
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> FixtureDictionary::categoryNames() {
    return {"DEFAULT", "SPACE", "KANJI", "SYMBOL", "NUMERIC", "ALPHA", "HIRAGANA", "KATAKANA"};
}

std::uint32_t FixtureDictionary::categoryInfo(char32_t c) {
    const auto of = [](std::uint32_t cat, std::uint32_t length, bool group, bool invoke) {
        return charInfoWord(1u << cat, cat, length, group, invoke);
    };
    if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0x3000) return of(1, 0, true, false);
    if (c >= 0x4E00 && c <= 0x9FFF) return of(2, 2, false, false);
    if (c == 0x3005) return of(2, 2, false, false);  // 々 goes with kanji
    if ((c >= 0x3001 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) ||
        c == 0x30FB || c == 0x2014 || c == 0xAB || c == 0xBB || c == U'(' || c == U')' || c == U'!' || c == U'?' ||
        c == U',' || c == U'.')
        return of(3, 0, true, true);
    if (c >= U'0' && c <= U'9') return of(4, 0, true, true);
    if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) return of(5, 0, true, true);
    if (c >= 0x3041 && c <= 0x309F) return of(6, 2, true, false);
    if ((c >= 0x30A1 && c <= 0x30FA) || c == 0x30FC) return of(7, 2, true, true);
    return of(0, 0, true, false);
}

FixtureDictionary FixtureDictionary::everyday() {
    FixtureDictionary d;
    const auto word = [](std::int16_t cost, std::string feature) { return MecabToken{1, 1, cost, std::move(feature)}; };
    d.system = {
        {"今日", {word(100, "名詞,キョー,キョウ")}},
        {"は", {word(50, "助詞,ワ,ハ")}},
        {"良い", {word(100, "形容詞,ヨイ,ヨイ")}},
        {"天気", {word(100, "名詞,テンキ,テンキ")}},
        {"です", {word(50, "助動詞,デス,デス")}},
        {"。", {word(10, "補助記号,*,*")}},
        {"、", {word(10, "補助記号,*,*")}},
        {"「", {word(10, "補助記号,*,*")}},
        {"」", {word(10, "補助記号,*,*")}},
        {"人", {word(100, "名詞,ニン,ニン")}},
        {"さん", {word(100, "名詞,サン,サン")}},
        {"ら", {word(100, "名詞,ラ,ラ")}},
        {"ーめん", {word(100, "名詞,ーメン,ーメン")}},
        {"ちょっと", {word(100, "副詞,チョット,チョット")}},
        {"待っ", {word(100, "動詞,マッ,マッ")}},
        {"て", {word(50, "助詞,テ,テ")}},
        {"東京", {word(100, "名詞,トーキョー,トウキョウ")}},
    };
    const auto unk = [](std::int16_t cost) { return std::vector<MecabToken>{{2, 2, cost, "未知語,ミチ,ミチ"}}; };
    for (const auto& name : categoryNames()) d.unknown[name] = unk(name == "KANJI" ? 2000 : 1000);
    return d;
}

void FixtureDictionary::write(const std::filesystem::path& folder) const {
    std::filesystem::create_directories(folder);
    writeBytes(folder / "sys.dic", lexiconBytes(system, contexts, contexts));
    writeBytes(folder / "unk.dic", lexiconBytes(unknown, contexts, contexts));
    writeBytes(folder / "char.bin", charBinBytes(categoryNames(), info));
    writeBytes(folder / "matrix.bin", matrixBytes(contexts, contexts, [this](std::uint16_t r, std::uint16_t l) {
                   const auto it = connections.find({r, l});
                   return it == connections.end() ? std::int16_t{0} : it->second;
               }));
    std::string list;
    for (const auto& w : words) list += w + "\n";
    writeBytes(folder / "ja_words.txt", list);
}

}  // namespace vocalith::test
