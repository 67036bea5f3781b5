// Texts found by texts: each key once, with the text it stands for and a number, the texts kept one
// after another in one buffer and found by an open table of their hashes, so that neither finding
// nor keeping one allocates. What it hands out stays valid until the next add() or clear().
// Included by sources built as C++17 (walk.cpp) too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace text_processing::fst {

class TextTable {
 public:
  struct Entry {
    std::uint64_t hash;  // 0 for a free slot
    std::uint32_t key_at, key_size;
    std::uint32_t text_at, text_size;
    std::int32_t number;
  };

  // Eight bytes at a time; never 0.
  static std::uint64_t hash(std::string_view s) {
    std::uint64_t h = 0x9E3779B97F4A7C15u ^ s.size();
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDu;
      h ^= h >> 32;
    }
    std::uint64_t w = 0;
    if (i < s.size()) std::memcpy(&w, s.data() + i, s.size() - i);
    h = (h ^ w) * 0xC4CEB9FE1A85EC53u;
    h ^= h >> 29;
    return h | 1;
  }

  const Entry* find(std::string_view key, std::uint64_t h) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Entry& e = slots_[i];
      if (e.hash == 0) return nullptr;
      if (e.hash == h && std::string_view(texts_).substr(e.key_at, e.key_size) == key) return &e;
    }
  }
  std::string_view text_of(const Entry& e) const { return std::string_view(texts_).substr(e.text_at, e.text_size); }

  // The key must not be in the table yet.
  const Entry& add(std::string_view key, std::uint64_t h, std::string_view text, std::int32_t number) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const Entry e{h, static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(key.size()),
                  static_cast<std::uint32_t>(texts_.size() + key.size()), static_cast<std::uint32_t>(text.size()), number};
    texts_.append(key);
    texts_.append(text);
    std::size_t i = h & mask_;
    while (slots_[i].hash != 0) i = (i + 1) & mask_;
    slots_[i] = e;
    ++count_;
    return slots_[i];
  }

  std::size_t size() const { return count_; }
  std::size_t bytes() const { return texts_.size(); }
  void clear() {
    std::fill(slots_.begin(), slots_.end(), Entry{0, 0, 0, 0, 0, 0});
    texts_.clear();
    count_ = 0;
  }

 private:
  void grow() {
    std::vector<Entry> old(std::max<std::size_t>(64, slots_.size() * 2), Entry{0, 0, 0, 0, 0, 0});
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Entry& e : old) {
      if (e.hash == 0) continue;
      std::size_t i = e.hash & mask_;
      while (slots_[i].hash != 0) i = (i + 1) & mask_;
      slots_[i] = e;
    }
  }

  std::vector<Entry> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
  std::string texts_;
};

}  // namespace text_processing::fst
