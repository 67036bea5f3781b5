#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>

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

namespace {

// How many serializations permute() gives for the list, or nothing where one of its limits would cut
// some off.
std::optional<std::size_t> count(const FieldList& list) {
  const bool keep = std::any_of(list.begin(), list.end(), [](const Field& f) { return f.name == "preserve_order"; });
  std::size_t n = 1;
  if (!keep) {
    for (std::size_t k = 2; k <= list.size(); ++k) {
      n *= k;
      if (n >= kMaxOrderings) return std::nullopt;
    }
  }
  for (const Field& f : list) {
    if (f.value.kind != Val::Kind::list) continue;
    const auto inner = count(f.value.list);
    if (!inner || *inner >= kMaxSerializations) return std::nullopt;
    n *= *inner;
    if (n >= kMaxSerializations) return std::nullopt;
  }
  return n;
}

// Offers `take` each serialization of the fields from `k` on, after `prefix`, in permute()'s order;
// true once `take` has taken one.
bool offer(const std::vector<const Field*>& order, std::size_t k, std::string& prefix,
           const std::function<bool(const std::string&)>& take);

// The same for one list in all its orders.
bool offer_list(const FieldList& list, std::string& prefix, const std::function<bool(const std::string&)>& take) {
  const bool keep = std::any_of(list.begin(), list.end(), [](const Field& f) { return f.name == "preserve_order"; });
  std::vector<std::size_t> idx(list.size());
  std::iota(idx.begin(), idx.end(), std::size_t{0});
  std::vector<const Field*> order(list.size());
  do {
    for (std::size_t i = 0; i < idx.size(); ++i) order[i] = &list[idx[i]];
    if (offer(order, 0, prefix, take)) return true;
  } while (!keep && std::next_permutation(idx.begin(), idx.end()));
  return false;
}

bool offer(const std::vector<const Field*>& order, std::size_t k, std::string& prefix,
           const std::function<bool(const std::string&)>& take) {
  if (k == order.size()) return take(prefix);
  const Field& f = *order[k];
  const std::size_t mark = prefix.size();
  bool taken = false;
  switch (f.value.kind) {
    case Val::Kind::text:
      prefix += f.name + ": \"" + f.value.text + "\" ";
      taken = offer(order, k + 1, prefix, take);
      break;
    case Val::Kind::order:
      prefix += f.name + ": true ";
      taken = offer(order, k + 1, prefix, take);
      break;
    case Val::Kind::list: {
      prefix += " " + f.name + " { ";
      // The inner serialization is written onto `prefix` itself.
      taken = offer_list(f.value.list, prefix, [&](const std::string&) {
        const std::size_t inner_end = prefix.size();
        prefix += " } ";
        const bool t = offer(order, k + 1, prefix, take);
        prefix.resize(inner_end);
        return t;
      });
      break;
    }
  }
  prefix.resize(mark);
  return taken;
}

}  // namespace

bool first_taken(const FieldList& list, const std::function<bool(const std::string&)>& take) {
  if (!count(list)) {
    for (const std::string& s : permute(list)) {
      if (take(s)) return true;
    }
    return false;
  }
  std::string prefix;
  return offer_list(list, prefix, take);
}

}  // namespace text_processing::fst::driver
