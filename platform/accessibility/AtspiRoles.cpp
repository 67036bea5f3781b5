#include "accessibility/AtspiRoles.hpp"

#include <atspi/atspi.h>

namespace platform::accessibility::atspi_roles {

std::string axRole(int r, bool multiLine) {
    switch (static_cast<AtspiRole>(r)) {
    case ATSPI_ROLE_APPLICATION: return "AXApplication";
    case ATSPI_ROLE_FRAME: case ATSPI_ROLE_WINDOW: case ATSPI_ROLE_DIALOG: case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER: case ATSPI_ROLE_COLOR_CHOOSER: case ATSPI_ROLE_FONT_CHOOSER:
        return "AXWindow";
    case ATSPI_ROLE_TEXT: return multiLine ? "AXTextArea" : "AXTextField";
    case ATSPI_ROLE_ENTRY: case ATSPI_ROLE_PASSWORD_TEXT: case ATSPI_ROLE_AUTOCOMPLETE:
        return "AXTextField";
    case ATSPI_ROLE_TERMINAL: case ATSPI_ROLE_DOCUMENT_TEXT: case ATSPI_ROLE_DOCUMENT_EMAIL:
        return "AXTextArea";
    case ATSPI_ROLE_DOCUMENT_WEB: case ATSPI_ROLE_DOCUMENT_FRAME: return "AXWebArea";
    case ATSPI_ROLE_LABEL: case ATSPI_ROLE_STATIC: case ATSPI_ROLE_CAPTION: case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_ACCELERATOR_LABEL: case ATSPI_ROLE_DESCRIPTION_TERM: case ATSPI_ROLE_DESCRIPTION_VALUE:
    case ATSPI_ROLE_FOOTNOTE:
        return "AXStaticText";
    case ATSPI_ROLE_HEADING: return "AXHeading";
    case ATSPI_ROLE_LINK: return "AXLink";
    case ATSPI_ROLE_PUSH_BUTTON: case ATSPI_ROLE_TOGGLE_BUTTON: case ATSPI_ROLE_PUSH_BUTTON_MENU:
        return "AXButton";
    case ATSPI_ROLE_CHECK_BOX: return "AXCheckBox";
    case ATSPI_ROLE_RADIO_BUTTON: case ATSPI_ROLE_PAGE_TAB: return "AXRadioButton";
    case ATSPI_ROLE_PAGE_TAB_LIST: return "AXTabGroup";
    case ATSPI_ROLE_COMBO_BOX: return "AXComboBox";
    case ATSPI_ROLE_LIST: case ATSPI_ROLE_LIST_BOX: return "AXList";
    case ATSPI_ROLE_TABLE: case ATSPI_ROLE_TREE_TABLE: return "AXTable";
    case ATSPI_ROLE_TREE: return "AXOutline";
    case ATSPI_ROLE_TABLE_ROW: case ATSPI_ROLE_TREE_ITEM: return "AXRow";
    case ATSPI_ROLE_TABLE_CELL: return "AXCell";
    case ATSPI_ROLE_MENU_BAR: return "AXMenuBar";
    case ATSPI_ROLE_MENU: case ATSPI_ROLE_POPUP_MENU: return "AXMenu";
    case ATSPI_ROLE_MENU_ITEM: case ATSPI_ROLE_CHECK_MENU_ITEM: case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
        return "AXMenuItem";
    case ATSPI_ROLE_TOOL_BAR: return "AXToolbar";
    case ATSPI_ROLE_SCROLL_BAR: return "AXScrollBar";
    case ATSPI_ROLE_SCROLL_PANE: case ATSPI_ROLE_VIEWPORT: return "AXScrollArea";
    case ATSPI_ROLE_SPLIT_PANE: return "AXSplitGroup";
    case ATSPI_ROLE_SEPARATOR: return "AXSplitter";
    case ATSPI_ROLE_PROGRESS_BAR: return "AXProgressIndicator";
    case ATSPI_ROLE_SLIDER: return "AXSlider";
    case ATSPI_ROLE_SPIN_BUTTON: return "AXIncrementor";
    case ATSPI_ROLE_LEVEL_BAR: case ATSPI_ROLE_RATING: return "AXLevelIndicator";
    case ATSPI_ROLE_IMAGE: case ATSPI_ROLE_ICON: return "AXImage";
    case ATSPI_ROLE_TOOL_TIP: return "AXHelpTag";
    case ATSPI_ROLE_UNKNOWN: case ATSPI_ROLE_INVALID: return "AXUnknown";
    default: return "AXGroup";
    }
}

std::optional<std::string> axSubrole(int r) {
    switch (static_cast<AtspiRole>(r)) {
    case ATSPI_ROLE_PASSWORD_TEXT: return std::string("AXSecureTextField");
    case ATSPI_ROLE_PAGE_TAB: return std::string("AXTabButton");
    case ATSPI_ROLE_DIALOG: case ATSPI_ROLE_ALERT: return std::string("AXDialog");
    case ATSPI_ROLE_FRAME: case ATSPI_ROLE_WINDOW: return std::string("AXStandardWindow");
    default: return std::nullopt;
    }
}

bool isWindowRole(int r) { return axRole(r, false) == "AXWindow"; }
bool isWebDocumentRole(int r) { return r == ATSPI_ROLE_DOCUMENT_WEB || r == ATSPI_ROLE_DOCUMENT_FRAME; }
bool isPasswordRole(int r) { return r == ATSPI_ROLE_PASSWORD_TEXT; }

}  // namespace platform::accessibility::atspi_roles
