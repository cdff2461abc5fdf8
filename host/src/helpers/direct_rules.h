// The pure rules of the direct helpers' relay (direct_helper.h): limits, session
// identifiers, and which helper lines may reach the client. No I/O.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "msg/records.h"

namespace pellux::host::helpers {

inline constexpr std::size_t kMaxDirectHelpers = 2;
inline constexpr std::size_t kMaxForwardedCandidates = 64;
inline constexpr std::size_t kMaxHelperLines = 65;  // one answer and 64 candidates
inline constexpr std::size_t kMaxHelperLineBytes = 73'728;

// Session identifiers are equal when they differ at most in the case of ASCII letters.
bool same_session(std::string_view a, std::string_view b);

// The Signal to send to the client for one line of the helper whose offer had `session`;
// nothing when the line does not parse, is not valid, is of another session identifier or
// is not an answer or a candidate.
std::optional<proto::Signal> helper_line_to_client(std::string_view line, std::string_view session);

}  // namespace pellux::host::helpers
