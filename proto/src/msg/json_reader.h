// A strict pull reader over one JSON text, used by the record decoders. It reads values in
// place (no document tree), so duplicate keys, positional arrays and the order of errors are
// under the decoder's control and small messages parse without allocating. Internal to msg/.
//
// Every operation returns false (or -1) on failure and keeps the first error text; after a
// failure the reader must not be used further.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellux::proto::json {

class Reader {
 public:
  static constexpr int kEnd = -1;

  explicit Reader(std::string_view text);

  const std::string& error() const { return error_; }
  std::string take_error() { return std::move(error_); }
  bool fail(std::string text);

  // The next byte after white space (0..255), or kEnd.
  int peek();

  // Typed values, each starting at the next non-space byte. A value of another type fails
  // with "invalid type: <what it is>, expected <expecting>".
  bool read_string(std::string& out);
  // The view lives until the next string is read.
  bool read_string_view(std::string_view& out, std::string_view expecting);
  bool read_bool(bool& out);
  bool read_f64(double& out);
  bool read_i64(std::int64_t& out);
  // 0..max; expecting names the type in errors ("u32").
  bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expecting);
  // Consumes a null if one comes next; false only on a malformed literal.
  bool skip_null(bool& was_null);
  bool skip_value();

  // Fails with the invalid-type text for the value at the cursor (or its syntax error).
  bool fail_type(std::string_view expecting);

  // Containers. begin_* consume the opening bracket (the caller has peeked it).
  bool begin_object();
  // 1: a key was read into key and the cursor is after its ':'; 0: the object ended;
  // -1: error. The key view lives until the next string is read.
  int next_key(bool first, std::string_view& key);
  bool begin_array();
  // 1: an element follows; 0: the array ended; -1: error.
  int next_element(bool first);

 private:
  struct Number {
    enum class Kind { Unsigned, Negative, Float } kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };
  bool parse_string_token(std::string_view& out);
  bool parse_escape();
  bool parse_number(Number& n);
  bool parse_literal(std::string_view word);
  bool enter();
  int fail_step(std::string text);  // fail() for the int-valued container steps
  static std::string describe_number(const Number& n);

  const char* p_;
  const char* end_;
  std::size_t depth_ = 0;
  std::string scratch_;  // unescaped text of the last string that had escapes
  std::string error_;
};

}  // namespace pellux::proto::json
