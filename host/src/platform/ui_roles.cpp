#include "platform/ui_roles.h"

#include <array>
#include <utility>

namespace pellux::host::platform {
namespace {

constexpr std::int64_t kFirstControlType = 50000;

constexpr std::array<std::string_view, 39> kControlTypes = {
    "Button",     "Calendar", "CheckBox",    "ComboBox",    "Edit",      "Hyperlink", "Image",
    "ListItem",   "List",     "Menu",        "MenuBar",     "MenuItem",  "ProgressBar",
    "RadioButton", "ScrollBar", "Slider",    "Spinner",     "StatusBar", "Tab",       "TabItem",
    "Text",       "ToolBar",  "ToolTip",     "Tree",        "TreeItem",  "Custom",    "Group",
    "Thumb",      "DataGrid", "DataItem",    "Document",    "SplitButton", "Window",  "Pane",
    "Header",     "HeaderItem", "Table",     "TitleBar",    "Separator"};

// AtspiRole value -> control-type name. Roles of containers without a meaning of their own
// (panel, filler, scroll pane, viewport…) are "Pane", as UI Automation names Win32 container
// windows; every kind of top-level window is "Window". A role without a clear counterpart
// stays out and reads as "Element".
constexpr std::pair<std::int64_t, std::string_view> kAtspiRoles[] = {
    {1, "Text"},          // accelerator label
    {2, "Window"},        // alert
    {3, "Image"},         // animation
    {5, "Calendar"},      // calendar
    {6, "Pane"},          // canvas
    {7, "CheckBox"},      // check box
    {8, "MenuItem"},      // check menu item
    {9, "Pane"},          // color chooser
    {10, "HeaderItem"},   // column header
    {11, "ComboBox"},     // combo box
    {12, "Calendar"},     // date editor
    {13, "Image"},        // desktop icon
    {14, "Pane"},         // desktop frame
    {15, "Slider"},       // dial
    {16, "Window"},       // dialog
    {17, "Pane"},         // directory pane
    {18, "Pane"},         // drawing area
    {19, "Pane"},         // file chooser
    {20, "Pane"},         // filler
    {22, "Pane"},         // font chooser
    {23, "Window"},       // frame
    {24, "Pane"},         // glass pane
    {25, "Pane"},         // html container
    {26, "Image"},        // icon
    {27, "Image"},        // image
    {28, "Pane"},         // internal frame
    {29, "Text"},         // label
    {30, "Pane"},         // layered pane
    {31, "List"},         // list
    {32, "ListItem"},     // list item
    {33, "Menu"},         // menu
    {34, "MenuBar"},      // menu bar
    {35, "MenuItem"},     // menu item
    {36, "Pane"},         // option pane
    {37, "TabItem"},      // page tab
    {38, "Tab"},          // page tab list
    {39, "Pane"},         // panel
    {40, "Edit"},         // password text
    {41, "Menu"},         // popup menu
    {42, "ProgressBar"},  // progress bar
    {43, "Button"},       // push button
    {44, "RadioButton"},  // radio button
    {45, "MenuItem"},     // radio menu item
    {46, "Pane"},         // root pane
    {47, "HeaderItem"},   // row header
    {48, "ScrollBar"},    // scroll bar
    {49, "Pane"},         // scroll pane
    {50, "Separator"},    // separator
    {51, "Slider"},       // slider
    {52, "Spinner"},      // spin button
    {53, "Pane"},         // split pane
    {54, "StatusBar"},    // status bar
    {55, "Table"},        // table
    {56, "DataItem"},     // table cell
    {57, "HeaderItem"},   // table column header
    {58, "HeaderItem"},   // table row header
    {59, "MenuItem"},     // tear-off menu item
    {60, "Document"},     // terminal
    {61, "Edit"},         // text
    {62, "Button"},       // toggle button
    {63, "ToolBar"},      // tool bar
    {64, "ToolTip"},      // tool tip
    {65, "Tree"},         // tree
    {66, "Tree"},         // tree table
    {68, "Pane"},         // viewport
    {69, "Window"},       // window
    {70, "Custom"},       // extended
    {71, "Header"},       // header
    {73, "Text"},         // paragraph
    {76, "ComboBox"},     // autocomplete
    {77, "Edit"},         // edit bar
    {78, "Pane"},         // embedded
    {79, "Edit"},         // entry
    {81, "Text"},         // caption
    {82, "Document"},     // document frame
    {83, "Text"},         // heading
    {84, "Pane"},         // page
    {85, "Group"},        // section
    {87, "Group"},        // form
    {88, "Hyperlink"},    // link
    {89, "Window"},       // input method window
    {90, "DataItem"},     // table row
    {91, "TreeItem"},     // tree item
    {92, "Document"},     // document spreadsheet
    {93, "Document"},     // document presentation
    {94, "Document"},     // document text
    {95, "Document"},     // document web
    {96, "Document"},     // document email
    {98, "List"},         // list box
    {99, "Group"},        // grouping
    {100, "Image"},       // image map
    {103, "ProgressBar"}, // level bar
    {104, "TitleBar"},    // title bar
    {105, "Group"},       // block quote
    {110, "Group"},       // landmark
    {116, "Text"},        // static
    {129, "Button"},      // push button menu
};

}  // namespace

std::string_view control_type_name(std::int64_t id) {
  if (id < kFirstControlType || id >= kFirstControlType + std::int64_t{kControlTypes.size()}) {
    return kUnknownRole;
  }
  return kControlTypes[static_cast<std::size_t>(id - kFirstControlType)];
}

std::string_view atspi_role_name(std::int64_t role) {
  for (const auto& [value, name] : kAtspiRoles) {
    if (value == role) return name;
  }
  return kUnknownRole;
}

}  // namespace pellux::host::platform
