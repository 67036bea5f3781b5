#include <algorithm>
#include <numeric>

#include "fst/driver.hpp"

namespace text_processing::fst::driver {

std::vector<FieldList> perms(const FieldList& list) {
  if (list.size() < 2) return {list};
  // Lexicographic order of positions from the identity is exactly what next_permutation walks.
  std::vector<std::size_t> idx(list.size());
  std::iota(idx.begin(), idx.end(), std::size_t{0});
  std::vector<FieldList> out;
  do {
    FieldList p;
    p.reserve(list.size());
    for (std::size_t i : idx) p.push_back(list[i]);
    out.push_back(std::move(p));
  } while (out.size() < kMaxOrderings && std::next_permutation(idx.begin(), idx.end()));
  return out;
}

std::vector<std::string> permute(const FieldList& list) {
  const bool keep = std::any_of(list.begin(), list.end(), [](const Field& f) { return f.name == "preserve_order"; });
  const std::vector<FieldList> orders = keep ? std::vector<FieldList>{list} : perms(list);
  std::vector<std::string> result;
  for (const FieldList& order : orders) {
    std::vector<std::string> cur{std::string()};
    for (const Field& f : order) {
      switch (f.value.kind) {
        case Val::Kind::text:
          for (auto& c : cur) c += f.name + ": \"" + f.value.text + "\" ";
          break;
        case Val::Kind::order:
          for (auto& c : cur) c += f.name + ": true ";
          break;
        case Val::Kind::list: {
          const std::vector<std::string> inner = permute(f.value.list);
          std::vector<std::string> next;
          for (const auto& c : cur) {
            for (const auto& n : inner) {
              if (next.size() == kMaxSerializations) break;
              next.push_back(c + " " + f.name + " { " + n + " } ");
            }
          }
          cur = std::move(next);
          break;
        }
      }
    }
    for (auto& c : cur) {
      if (result.size() == kMaxSerializations) return result;
      result.push_back(std::move(c));
    }
  }
  return result;
}

}  // namespace text_processing::fst::driver
