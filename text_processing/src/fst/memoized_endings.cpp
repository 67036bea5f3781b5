#include "fst/memoized_endings.hpp"

#include <cstring>

namespace text_processing::fst::engine {

const TextTable::Entry* MemoizedEndings::find(std::uint64_t grammar, const std::vector<std::int32_t>& paths,
                                              const Node* nodes, std::string_view rest, std::size_t nodes_made) {
  if (rest.empty() || rest.size() > kLongestRest || pending_ == kMostPending) return nullptr;
  if (buffers_.pending.size() == pending_) buffers_.pending.emplace_back();
  Pending& place = buffers_.pending[pending_];
  // The key: the grammar, the number of paths, each path's state and cost, and the text left.
  std::string& key = place.key;
  const auto count = static_cast<std::uint32_t>(paths.size());
  key.resize(sizeof grammar + sizeof count + count * (sizeof(StateId) + sizeof(float)) + rest.size());
  char* end = key.data();
  auto put = [&end](const auto& value) {
    std::memcpy(end, &value, sizeof value);
    end += sizeof value;
  };
  put(grammar);
  put(count);
  for (const std::int32_t k : paths) {
    const Node& node = nodes[static_cast<std::size_t>(k)];
    put(node.state);
    put(node.cost);
  }
  std::memcpy(end, rest.data(), rest.size());
  place.hash = TextTable::hash(key);
  if (const TextTable::Entry* ending = endings_.find(key, place.hash)) return ending;
  if (!buffers_.met_once.again(place.hash)) return nullptr;
  place.first = nodes_made;
  place.paths.assign(paths.begin(), paths.end());
  ++pending_;
  return nullptr;
}

}  // namespace text_processing::fst::engine
