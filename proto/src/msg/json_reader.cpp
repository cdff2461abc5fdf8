#include "msg/json_reader.h"

#include <charconv>
#include <limits>
#include <system_error>

#include "common/utf8.h"
#include "msg/codec.h"
#include "msg/json_text.h"

namespace pellux::proto::json {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string invalid_type(std::string_view what, std::string_view expecting) {
  std::string s = "invalid type: ";
  s += what;
  s += ", expected ";
  s += expecting;
  return s;
}

}  // namespace

Reader::Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

bool Reader::fail(std::string text) {
  if (error_.empty()) error_ = std::move(text);
  return false;
}

int Reader::fail_step(std::string text) {
  fail(std::move(text));
  return -1;
}

int Reader::peek() {
  while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  return p_ < end_ ? static_cast<unsigned char>(*p_) : kEnd;
}

bool Reader::enter() {
  ++p_;
  if (++depth_ > kMaxJsonDepth) return fail("recursion limit exceeded");
  return true;
}

bool Reader::begin_object() { return enter(); }
bool Reader::begin_array() { return enter(); }

int Reader::next_key(bool first, std::string_view& key) {
  int c = peek();
  if (c == '}') {
    ++p_;
    --depth_;
    return 0;
  }
  if (!first) {
    if (c == ',') {
      ++p_;
      c = peek();
      if (c == '}') return fail_step("trailing comma");
    } else if (c == kEnd) {
      return fail_step("EOF while parsing an object");
    } else {
      return fail_step("expected `,` or `}`");
    }
  }
  if (c == kEnd) return fail_step("EOF while parsing an object");
  if (c != '"') return fail_step("key must be a string");
  if (!parse_string_token(key)) return -1;
  c = peek();
  if (c == kEnd) return fail_step("EOF while parsing an object");
  if (c != ':') return fail_step("expected `:`");
  ++p_;
  return 1;
}

int Reader::next_element(bool first) {
  int c = peek();
  if (c == ']') {
    ++p_;
    --depth_;
    return 0;
  }
  if (!first) {
    if (c == ',') {
      ++p_;
      c = peek();
      if (c == ']') return fail_step("trailing comma");
    } else if (c == kEnd) {
      return fail_step("EOF while parsing a list");
    } else {
      return fail_step("expected `,` or `]`");
    }
  }
  if (c == kEnd) return fail_step("EOF while parsing a list");
  return 1;
}

bool Reader::parse_escape() {
  // p_ is just after the backslash.
  if (p_ >= end_) return fail("EOF while parsing a string");
  char c = *p_++;
  switch (c) {
    case '"':
      scratch_ += '"';
      return true;
    case '\\':
      scratch_ += '\\';
      return true;
    case '/':
      scratch_ += '/';
      return true;
    case 'b':
      scratch_ += '\b';
      return true;
    case 'f':
      scratch_ += '\f';
      return true;
    case 'n':
      scratch_ += '\n';
      return true;
    case 'r':
      scratch_ += '\r';
      return true;
    case 't':
      scratch_ += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail("invalid escape");
  }
  auto read_hex4 = [&](std::uint32_t& v) {
    if (end_ - p_ < 4) return fail("EOF while parsing a string");
    v = 0;
    for (int i = 0; i < 4; ++i) {
      int d = hex_digit(p_[i]);
      if (d < 0) return fail("invalid escape");
      v = v << 4 | static_cast<std::uint32_t>(d);
    }
    p_ += 4;
    return true;
  };
  std::uint32_t cp;
  if (!read_hex4(cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("invalid unicode code point");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
      return fail("lone leading surrogate in hex escape");
    }
    p_ += 2;
    std::uint32_t low;
    if (!read_hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(scratch_, static_cast<char32_t>(cp));
  return true;
}

bool Reader::parse_string_token(std::string_view& out) {
  ++p_;  // opening quote
  const char* start = p_;
  const char* segment = p_;  // start of the bytes not yet copied to scratch_
  bool escaped = false;
  for (;;) {
    while (p_ < end_) {
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++p_;
    }
    if (p_ >= end_) return fail("EOF while parsing a string");
    auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      if (escaped) {
        scratch_.append(segment, p_);
        out = scratch_;
      } else {
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
      }
      ++p_;
      return true;
    }
    if (c == '\\') {
      if (!escaped) {
        scratch_.clear();
        escaped = true;
      }
      scratch_.append(segment, p_);
      ++p_;
      if (!parse_escape()) return false;
      segment = p_;
      continue;
    }
    if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
    std::size_t bad = 0;
    auto* u = reinterpret_cast<const unsigned char*>(p_);
    std::size_t n = utf8_sequence(u, reinterpret_cast<const unsigned char*>(end_), &bad);
    if (n == 0) return fail("invalid unicode code point");
    p_ += n;
  }
}

bool Reader::parse_literal(std::string_view word) {
  for (char expected : word) {
    if (p_ >= end_) return fail("EOF while parsing a value");
    if (*p_ != expected) return fail("expected ident");
    ++p_;
  }
  return true;
}

bool Reader::parse_number(Number& n) {
  const char* start = p_;
  bool negative = false;
  if (*p_ == '-') {
    negative = true;
    ++p_;
  }
  auto digit = [&] { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; };
  if (!digit()) return fail(p_ >= end_ ? "EOF while parsing a value" : "invalid number");
  std::uint64_t mantissa = 0;
  bool overflow = false;
  const char* int_start = p_;
  if (*p_ == '0') {
    ++p_;
    if (digit()) return fail("invalid number");
  } else {
    while (digit()) {
      auto d = static_cast<std::uint64_t>(*p_ - '0');
      if (mantissa > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      mantissa = mantissa * 10 + d;
      ++p_;
    }
  }
  const char* int_end = p_;
  bool is_float = false;
  const char* frac_start = nullptr;
  const char* frac_end = nullptr;
  if (p_ < end_ && *p_ == '.') {
    is_float = true;
    ++p_;
    if (!digit()) return fail(p_ >= end_ ? "EOF while parsing a value" : "invalid number");
    frac_start = p_;
    while (digit()) ++p_;
    frac_end = p_;
  }
  long long exponent = 0;
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    is_float = true;
    ++p_;
    bool exp_negative = false;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) {
      exp_negative = *p_ == '-';
      ++p_;
    }
    if (!digit()) return fail(p_ >= end_ ? "EOF while parsing a value" : "invalid number");
    while (digit()) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p_ - '0');
      ++p_;
    }
    if (exp_negative) exponent = -exponent;
  }
  if (!is_float && !overflow) {
    if (!negative) {
      n.kind = Number::Kind::Unsigned;
      n.u = mantissa;
      return true;
    }
    constexpr auto kMinMagnitude = std::uint64_t{1} << 63;
    if (mantissa <= kMinMagnitude) {
      n.kind = Number::Kind::Negative;
      n.i = mantissa == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(mantissa);
      if (mantissa == 0) {
        n.kind = Number::Kind::Unsigned;  // -0 is the integer 0
        n.u = 0;
      }
      return true;
    }
  }
  // Integers beyond 64 bits are read as floating point, as other JSON readers do.
  n.kind = Number::Kind::Float;
  auto r = std::from_chars(start, p_, n.f);
  if (r.ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow by the decimal order of magnitude of the first
    // significant digit.
    long long order;
    if (!(int_end - int_start == 1 && *int_start == '0')) {
      order = (int_end - int_start) - 1 + exponent;
    } else {
      const char* q = frac_start;
      while (q && q < frac_end && *q == '0') ++q;
      order = -((q ? q - frac_start : 0) + 1) + exponent;
    }
    if (order > 0) return fail("number out of range");
    n.f = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc{} || r.ptr != p_) {
    return fail("invalid number");
  }
  return true;
}

std::string Reader::describe_number(const Number& n) {
  std::string s;
  switch (n.kind) {
    case Number::Kind::Unsigned:
      s = "integer `";
      append_u64(s, n.u);
      break;
    case Number::Kind::Negative:
      s = "integer `";
      append_i64(s, n.i);
      break;
    case Number::Kind::Float:
      s = "floating point `";
      append_f64(s, n.f);
      break;
  }
  s += '`';
  return s;
}

bool Reader::fail_type(std::string_view expecting) {
  int c = peek();
  switch (c) {
    case kEnd:
      return fail("EOF while parsing a value");
    case '"': {
      std::string_view s;
      if (!parse_string_token(s)) return false;
      return fail(invalid_type("string " + describe_string(s), expecting));
    }
    case 't':
      if (!parse_literal("true")) return false;
      return fail(invalid_type("boolean `true`", expecting));
    case 'f':
      if (!parse_literal("false")) return false;
      return fail(invalid_type("boolean `false`", expecting));
    case 'n':
      if (!parse_literal("null")) return false;
      return fail(invalid_type("null", expecting));
    case '{':
      return fail(invalid_type("map", expecting));
    case '[':
      return fail(invalid_type("sequence", expecting));
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!parse_number(n)) return false;
        return fail(invalid_type(describe_number(n), expecting));
      }
      return fail("expected value");
  }
}

bool Reader::read_string_view(std::string_view& out, std::string_view expecting) {
  if (peek() != '"') return fail_type(expecting);
  return parse_string_token(out);
}

bool Reader::read_string(std::string& out) {
  std::string_view v;
  if (!read_string_view(v, "a string")) return false;
  out.assign(v);
  return true;
}

bool Reader::read_bool(bool& out) {
  int c = peek();
  if (c == 't') {
    if (!parse_literal("true")) return false;
    out = true;
    return true;
  }
  if (c == 'f') {
    if (!parse_literal("false")) return false;
    out = false;
    return true;
  }
  return fail_type("a boolean");
}

bool Reader::read_f64(double& out) {
  int c = peek();
  if (c != '-' && !(c >= '0' && c <= '9')) return fail_type("f64");
  Number n;
  if (!parse_number(n)) return false;
  switch (n.kind) {
    case Number::Kind::Unsigned:
      out = static_cast<double>(n.u);
      break;
    case Number::Kind::Negative:
      out = static_cast<double>(n.i);
      break;
    case Number::Kind::Float:
      out = n.f;
      break;
  }
  return true;
}

bool Reader::read_i64(std::int64_t& out) {
  int c = peek();
  if (c != '-' && !(c >= '0' && c <= '9')) return fail_type("i64");
  Number n;
  if (!parse_number(n)) return false;
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail("invalid value: " + describe_number(n) + ", expected i64");
      }
      out = static_cast<std::int64_t>(n.u);
      return true;
    case Number::Kind::Negative:
      out = n.i;
      return true;
    case Number::Kind::Float:
      break;
  }
  return fail(invalid_type(describe_number(n), "i64"));
}

bool Reader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expecting) {
  int c = peek();
  if (c != '-' && !(c >= '0' && c <= '9')) return fail_type(expecting);
  Number n;
  if (!parse_number(n)) return false;
  if (n.kind == Number::Kind::Float) return fail(invalid_type(describe_number(n), expecting));
  if (n.kind == Number::Kind::Negative || n.u > max) {
    std::string s = "invalid value: " + describe_number(n) + ", expected ";
    s += expecting;
    return fail(std::move(s));
  }
  out = n.u;
  return true;
}

bool Reader::skip_null(bool& was_null) {
  was_null = peek() == 'n';
  return !was_null || parse_literal("null");
}

bool Reader::skip_value() {
  int c = peek();
  switch (c) {
    case kEnd:
      return fail("EOF while parsing a value");
    case '"': {
      std::string_view s;
      return parse_string_token(s);
    }
    case 't':
      return parse_literal("true");
    case 'f':
      return parse_literal("false");
    case 'n':
      return parse_literal("null");
    case '{': {
      if (!begin_object()) return false;
      std::string_view key;
      for (bool first = true;; first = false) {
        int r = next_key(first, key);
        if (r < 0) return false;
        if (r == 0) return true;
        if (!skip_value()) return false;
      }
    }
    case '[': {
      if (!begin_array()) return false;
      for (bool first = true;; first = false) {
        int r = next_element(first);
        if (r < 0) return false;
        if (r == 0) return true;
        if (!skip_value()) return false;
      }
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        return parse_number(n);
      }
      return fail("expected value");
  }
}

}  // namespace pellux::proto::json
