// The role names of the UI tree: UI Automation's control-type names, which the automation
// channel sends on every desktop, and the table that gives an AT-SPI 2 role one of them.
//
// Both tables are plain data. The AT-SPI roles are the values of the AtspiRole enumeration
// (atspi-constants.h, AT-SPI 2.46) as integers, so that the table stays portable and is
// tested on every build; docs/linux-desktop-uitree.md explains the choices.
//
// Threads: pure functions over constant tables, callable from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace pellux::host::platform {

// The name of an element whose type is unknown, unmapped or could not be read.
inline constexpr std::string_view kUnknownRole = "Element";

// The name of UI Automation control type `id` (50000 "Button" .. 50038 "Separator"), else
// kUnknownRole.
std::string_view control_type_name(std::int64_t id);

// The control-type name that fits AT-SPI role `role` best, else kUnknownRole.
std::string_view atspi_role_name(std::int64_t role);

}  // namespace pellux::host::platform
