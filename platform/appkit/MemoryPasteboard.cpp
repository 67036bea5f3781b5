#include "appkit/Pasteboard.hpp"

namespace appkit {

void PasteboardItem::setDataForType(Bytes data, const PasteboardType& type) {
    setValueForType(PasteboardValue{std::move(data), std::nullopt}, type);
}

void PasteboardItem::setValueForType(PasteboardValue value, const PasteboardType& type) {
    for (auto& [t, v] : entries_)
        if (t == type) {
            v = std::move(value);
            return;
        }
    entries_.emplace_back(type, std::move(value));
}

std::optional<PasteboardValue> Pasteboard::valueForType(std::size_t item, const PasteboardType& type) {
    auto data = dataForType(item, type);
    if (!data) return std::nullopt;
    return PasteboardValue{std::move(*data), std::nullopt};
}

std::int64_t MemoryPasteboard::changeCount() { return count; }

std::optional<std::int64_t> MemoryPasteboard::stageWrites() {
    if (failWrites) return std::nullopt;
    return count;
}

std::int64_t MemoryPasteboard::clearContents() {
    if (failWrites) return count;
    items.clear();
    ++writes;
    return ++count;
}

bool MemoryPasteboard::setDataForType(const Bytes& data, const PasteboardType& type) {
    if (failWrites) return false;
    if (items.empty()) items.emplace_back();
    for (auto& [t, d] : items.front())
        if (t == type) {
            d = data;
            return true;
        }
    items.front().emplace_back(type, data);
    return true;
}

bool MemoryPasteboard::setStringForType(const std::string& string, const PasteboardType& type) {
    return setDataForType(Bytes(string.begin(), string.end()), type);
}

bool MemoryPasteboard::writeObjects(std::vector<PasteboardItem> newItems) {
    if (failWrites) return false;
    for (const auto& item : newItems) {
        items.emplace_back();
        for (const auto& [type, value] : item.entries()) {
            Bytes data = value.bytes;
            if (value.file) {  // a test double holds everything in memory
                data.resize(static_cast<std::size_t>(value.file->size));
                if (!value.file->file->readAt(value.file->offset, data)) return false;
            }
            items.back().emplace_back(type, std::move(data));
        }
    }
    ++writes;
    ++count;
    return true;
}

std::optional<std::vector<std::vector<PasteboardType>>> MemoryPasteboard::pasteboardItemTypes() {
    std::vector<std::vector<PasteboardType>> out;
    for (const auto& item : items) {
        out.emplace_back();
        for (const auto& [t, d] : item) out.back().push_back(t);
    }
    return out;
}

std::optional<Bytes> MemoryPasteboard::dataForType(std::size_t item, const PasteboardType& type) {
    lastFailure.reset();
    if (const auto failing = unreadable.find(type); failing != unreadable.end()) {
        lastFailure = failing->second;
        return std::nullopt;
    }
    if (item >= items.size()) return std::nullopt;
    for (const auto& [t, d] : items[item])
        if (t == type) return d;
    return std::nullopt;
}

std::optional<std::string> MemoryPasteboard::stringForType(const PasteboardType& type) {
    if (items.empty() || hideStrings) return std::nullopt;
    auto d = dataForType(0, type);
    if (!d) return std::nullopt;
    return std::string(d->begin(), d->end());
}

}  // namespace appkit
