// Text pieces of the JSON codec shared by reader and writer: UTF-8 sequences, string
// escaping and number formatting. Internal to msg/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellux::proto::json {

// Length of the well-formed UTF-8 sequence that starts at p (a byte >= 0x80), or 0 when it is
// ill-formed; then *maximal_subpart is the length of the longest prefix that could have begun
// a valid sequence (at least 1), which becomes one U+FFFD (Unicode's recommended practice).
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end,
                          std::size_t* maximal_subpart);

// Appends s as a quoted JSON string: '"', '\\' and control characters escaped, valid UTF-8
// passed through, every ill-formed subsequence replaced by U+FFFD.
void append_string(std::string& out, std::string_view s);

// Shortest text that reads back to the same double; ".0" is added to an integral value so it
// stays a number (1920.0). Not finite: null.
void append_f64(std::string& out, double v);
void append_i64(std::string& out, std::int64_t v);
void append_u64(std::string& out, std::uint64_t v);

// A string as error texts show it: quoted, with quotes, backslashes and control characters
// escaped ("invalid type: string \"x\", expected i64").
std::string describe_string(std::string_view s);

}  // namespace pellux::proto::json
