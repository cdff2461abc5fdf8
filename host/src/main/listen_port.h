// The listening port of step 12 of start-up: VELOCANE_PORT, or 47800.
//
// Thread-safety: a pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pellux::host::startup {

inline constexpr std::uint16_t kDefaultPort = 47800;

// The value of VELOCANE_PORT read as an unsigned 16-bit decimal number: one optional
// leading "+", then one or more digits (leading zeros allowed), nothing else, at most
// 65535. Missing, empty, non-numeric or out of range gives kDefaultPort. "0" is a valid
// value: the system then picks a free port.
std::uint16_t listening_port(std::optional<std::string_view> value);

}  // namespace pellux::host::startup
