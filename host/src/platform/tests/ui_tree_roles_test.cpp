#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "platform/ui_roles.h"

namespace pellux::host::platform {
namespace {

TEST(UiRoles, ControlTypeIdsAndTheIdsAroundThem) {
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {50000, "Button"},  {50004, "Edit"},    {50020, "Text"},      {50025, "Custom"},
      {50032, "Window"},  {50033, "Pane"},    {50038, "Separator"}, {49999, "Element"},
      {50039, "Element"}, {0, "Element"},     {-50000, "Element"},  {1LL << 40, "Element"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(control_type_name(id), name) << id;
}

TEST(UiRoles, AtspiRolesOfCommonWidgets) {
  // AtspiRole values of AT-SPI 2.46 (atspi-constants.h).
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {43, "Button"},     // push button
      {62, "Button"},     // toggle button
      {7, "CheckBox"},    // check box
      {44, "RadioButton"},
      {61, "Edit"},       // text
      {79, "Edit"},       // entry
      {40, "Edit"},       // password text
      {29, "Text"},       // label
      {23, "Window"},     // frame
      {69, "Window"},     // window
      {16, "Window"},     // dialog
      {39, "Pane"},       // panel
      {20, "Pane"},       // filler
      {35, "MenuItem"},   // menu item
      {34, "MenuBar"},
      {33, "Menu"},
      {11, "ComboBox"},
      {88, "Hyperlink"},  // link
      {52, "Spinner"},    // spin button
      {91, "TreeItem"},
      {0, "Element"},     // invalid
      {67, "Element"},    // unknown
      {75, "Element"},    // application: never a node, the walk starts at a window
      {130, "Element"},   // last defined
      {-1, "Element"},
      {100000, "Element"},
  };
  for (const auto& [role, name] : cases) EXPECT_EQ(atspi_role_name(role), name) << role;
}

// Every name the AT-SPI table gives is one the client knows: a misspelt name in the table
// would reach the client as a type it has never heard of.
TEST(UiRoles, EveryAtspiNameIsAControlTypeName) {
  std::set<std::string_view> known{kUnknownRole};
  for (std::int64_t id = 50000; id <= 50038; ++id) known.insert(control_type_name(id));
  ASSERT_EQ(known.size(), 40u) << "39 distinct control types and Element";
  for (std::int64_t role = -1; role <= 200; ++role) {
    EXPECT_TRUE(known.count(atspi_role_name(role))) << role << " " << atspi_role_name(role);
  }
}

}  // namespace
}  // namespace pellux::host::platform
