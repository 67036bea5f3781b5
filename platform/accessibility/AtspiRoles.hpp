#pragma once
// How AT-SPI2 roles read as the accessibility roles the probes ask about ("AXTextField", "AXWebArea").
#include <optional>
#include <string>

namespace platform::accessibility::atspi_roles {

// role: an AtspiRole value; multiLine: the element has the multi-line state.
std::string axRole(int role, bool multiLine);
std::optional<std::string> axSubrole(int role);
bool isWindowRole(int role);
bool isWebDocumentRole(int role);
bool isPasswordRole(int role);

}  // namespace platform::accessibility::atspi_roles
