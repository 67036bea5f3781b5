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
  static std::uint64_t hash(std::string_view text) {
    std::uint64_t mixed = 0x9E3779B97F4A7C15u ^ text.size();
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + at, 8);
      mixed = (mixed ^ word) * 0xFF51AFD7ED558CCDu;
      mixed ^= mixed >> 32;
    }
    std::uint64_t last = 0;
    if (at < text.size()) std::memcpy(&last, text.data() + at, text.size() - at);
    mixed = (mixed ^ last) * 0xC4CEB9FE1A85EC53u;
    mixed ^= mixed >> 29;
    return mixed | 1;
  }

  const Entry* find(std::string_view key, std::uint64_t key_hash) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t at = key_hash & mask_;; at = (at + 1) & mask_) {
      const Entry& entry = slots_[at];
      if (entry.hash == 0) return nullptr;
      if (entry.hash == key_hash && std::string_view(texts_).substr(entry.key_at, entry.key_size) == key) return &entry;
    }
  }
  std::string_view text_of(const Entry& entry) const {
    return std::string_view(texts_).substr(entry.text_at, entry.text_size);
  }

  // The key must not be in the table yet.
  const Entry& add(std::string_view key, std::uint64_t key_hash, std::string_view text, std::int32_t number) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const Entry entry{key_hash,
                      static_cast<std::uint32_t>(texts_.size()),
                      static_cast<std::uint32_t>(key.size()),
                      static_cast<std::uint32_t>(texts_.size() + key.size()),
                      static_cast<std::uint32_t>(text.size()),
                      number};
    texts_.append(key);
    texts_.append(text);
    std::size_t at = key_hash & mask_;
    while (slots_[at].hash != 0) at = (at + 1) & mask_;
    slots_[at] = entry;
    ++count_;
    return slots_[at];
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
    for (const Entry& entry : old) {
      if (entry.hash == 0) continue;
      std::size_t at = entry.hash & mask_;
      while (slots_[at].hash != 0) at = (at + 1) & mask_;
      slots_[at] = entry;
    }
  }

  std::vector<Entry> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
  std::string texts_;
};

}  // namespace text_processing::fst
