#include "custom_rules.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "text.hpp"

namespace text_processing::custom_rules {

namespace {

struct RuleList {
  std::shared_mutex lock;
  std::vector<std::pair<std::string, std::string>> rules;  // (lower-case spoken key, written)
};

RuleList& rule_list() {
  // Deliberately never destroyed: callers on other threads may still use it while the process exits.
  static RuleList* const list = new RuleList();
  return *list;
}

}  // namespace

void add_rule(std::string_view spoken, std::string_view written) {
  std::string key = text::to_lower(spoken);
  auto& list = rule_list();
  std::unique_lock guard(list.lock);
  for (auto& rule : list.rules) {
    if (rule.first == key) {
      rule.second.assign(written);
      return;
    }
  }
  list.rules.emplace_back(std::move(key), std::string(written));
}

bool remove_rule(std::string_view spoken) {
  std::string key = text::to_lower(spoken);
  auto& list = rule_list();
  std::unique_lock guard(list.lock);
  std::size_t before = list.rules.size();
  std::erase_if(list.rules, [&](const auto& rule) { return rule.first == key; });
  return list.rules.size() < before;
}

void clear_rules() {
  auto& list = rule_list();
  std::unique_lock guard(list.lock);
  list.rules.clear();
}

std::size_t rule_count() {
  auto& list = rule_list();
  std::shared_lock guard(list.lock);
  return list.rules.size();
}

std::optional<std::string> parse(std::string_view span) {
  auto& list = rule_list();
  {
    // Most sentences run with no rules at all: skip the lower-casing then.
    std::shared_lock guard(list.lock);
    if (list.rules.empty()) return std::nullopt;
  }
  std::string lowered = text::to_lower(span);
  std::string_view key = text::trim(lowered);
  std::shared_lock guard(list.lock);
  for (const auto& rule : list.rules)
    if (rule.first == key) return rule.second;
  return std::nullopt;
}

}  // namespace text_processing::custom_rules
