#pragma once
// The values the indicator's parts pass between them.
#include <string>

namespace brimlight {

enum class NotchMode { recording, idle };

struct IdleButtonSpec {
    std::string id;
    std::string symbol;
    bool hasMenu = false;
    bool togglesCard = false;
    bool operator==(const IdleButtonSpec&) const = default;
};

struct MenuRow {
    std::string id;
    std::string label;
    std::string sub;
    std::string symbol;
    bool checked = false;
    bool enabled = true;
    bool isSeparator = false;
    bool isAction = false;
    bool operator==(const MenuRow&) const = default;
};

struct TipSegment {
    bool isKey = false;
    std::string text;
    bool operator==(const TipSegment&) const = default;
};

}  // namespace brimlight
