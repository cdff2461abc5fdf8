/*
 * Feeds proposed file names through sanitize_name and compares the cleaned result, then tests
 * split_name on its own. The table cases share one struct and run through two parameterised
 * fixtures, the first with UTF-16 units as the only limit, the second with the UTF-8 byte limit
 * added. Together the tables pin an order of steps: path removed, characters replaced or dropped,
 * dots and trailing spaces trimmed, device names prefixed, with the length limit holding for the
 * final name, prefix included. A last sweep checks general properties of the output under the
 * running system's own limits instead of exact strings.
 */
#include "files/sanitize_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace pellux::proto {
namespace {

// Counts pieces, not bytes: repeat("中", 90) is 270 bytes but 90 UTF-16 units, which is what lets
// one table aim at either limit. With n = 0 the result is empty.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Measures by decoding first, since neither bytes nor code points give the number wanted: U+1F600
// is 4 bytes and one code point, but counts as 2 units.
std::size_t units(std::string_view utf8) {
  return utf16_length(decode_utf8_lossy(utf8));
}

// The two names are std::string rather than C strings so that a case can carry a NUL inside the
// name.
struct Case {
  std::string proposed;
  std::string expected;
  // Printed only when an expectation fails, to tell which rule the case stands for.
  const char* why;
};

// Adds nothing to the gtest base; it exists so that several tables can feed the same test body.
// Each table instantiated on it needs a prefix of its own.
class SanitizeNameTest : public ::testing::TestWithParam<Case> {};

// The rule as Windows has it: UTF-16 units only (Linux adds its byte limit, below).
TEST_P(SanitizeNameTest, CleansTheName) {
  const Case& c = GetParam();
  // The limits are passed explicitly so that the expected strings hold on every platform; the
  // native limits would add the byte limit outside Windows and shorten some of the long non-ASCII
  // names.
  EXPECT_EQ(sanitize_name(c.proposed, NameLimits{}), c.expected) << c.why;
}

// Both separators count on every system, and only what follows the last one survives. The result
// may be empty, as for "folder/", so a caller cannot assume it gets a usable name.
INSTANTIATE_TEST_SUITE_P(
    Paths, SanitizeNameTest,
    ::testing::Values(Case{"..\\..\\evil.exe", "evil.exe", "Windows path climbing out"},
                      Case{"../../.ssh/authorized_keys", "authorized_keys", "POSIX path"},
                      Case{"C:\\Users\\a/b\\c.txt", "c.txt", "mixed separators: the last wins"},
                      Case{"folder/", "", "nothing after the last separator"},
                      Case{"", "", "empty"}));

// Two treatments are kept apart here: forbidden marks and controls each become one "_", while
// invisible characters vanish without a trace. The case with a NUL passes its length, 12, because
// a plain literal would end at the NUL after six characters.
INSTANTIATE_TEST_SUITE_P(
    Characters, SanitizeNameTest,
    ::testing::Values(
        Case{"a:b?.txt", "a_b_.txt", "forbidden punctuation"},
        Case{"\"*<>|?:", "_______", "every forbidden punctuation mark"},
        Case{std::string("a\tb\nc\x01\0\x1f.txt", 12), "a_b_c___.txt",
             "controls below U+0020, NUL included"},
        Case{"x\x7f\u0080\u009f\u00a0y", "x___\u00a0y", "DEL and C1 controls; U+00A0 stays"},
        Case{"photo\u202Egpj.exe", "photogpj.exe", "right-to-left override hides .exe"},
        Case{"a\u200Bb\u200F\u202A\u2060\u206F\u3164\uFEFF\uFFA0\u115F\u1160\u180E\u061Cc", "abc",
             "every listed invisible character"},
        Case{"\u200D\u2070.txt", "\u2070.txt", "U+2070 is just past the invisible range"},
        Case{"\u200B.bashrc", "bashrc", "dropped before leading dots are removed"},
        Case{"caf\u00e9 \u65e5\u672c \U0001F600.png", "caf\u00e9 \u65e5\u672c \U0001F600.png",
             "ordinary non-ASCII text stays"}));

// The number of replacements depends on how far a sequence was valid: E2 82 is a proper beginning
// and yields one U+FFFD, whereas ED cannot be followed by A0, so ED A0 80 yields three. Separators
// are still recognised next to broken bytes, so a cut sequence cannot swallow a "/".
INSTANTIATE_TEST_SUITE_P(
    InvalidUtf8, SanitizeNameTest,
    ::testing::Values(Case{"a\xffz.txt", "a\ufffdz.txt", "a byte that starts nothing"},
                      Case{"\xe2\x82.txt", "\ufffd.txt", "a cut sequence is one replacement"},
                      Case{"a\xc0\xafz", "a\ufffd\ufffdz", "an overlong \"/\" is no separator"},
                      Case{"x\xe2\x82/a.txt", "a.txt", "a separator right after a cut sequence"},
                      Case{"\xf0\x9f\\b\xe2", "b\ufffd", "a backslash ends a cut sequence too"},
                      Case{"\xed\xa0\x80.txt", "\ufffd\ufffd\ufffd.txt", "an encoded surrogate"}));

// The two ends differ: only dots are stripped in front, but dots and spaces in any mix behind. ".
// . ." loses its first dot at the front and the rest from the back, leaving nothing.
INSTANTIATE_TEST_SUITE_P(Dots, SanitizeNameTest,
                         ::testing::Values(Case{"...hidden", "hidden", "leading dots"},
                                           Case{"name. . .", "name",
                                                "trailing mix of spaces and dots"},
                                           Case{"  spaced  ", "  spaced", "leading spaces stay"},
                                           Case{". . .", "", "nothing but dots and spaces"},
                                           Case{"a..b", "a..b", "inner dots stay"}));

// The device comparison ignores case and takes the text before the first dot, unlike split_name,
// which looks for the last: "lpt9.tar.gz" is matched as "lpt9", not "lpt9.tar". It must follow the
// trimming steps, or "...nul" would pass unprefixed and come out as "nul".
INSTANTIATE_TEST_SUITE_P(
    DeviceNames, SanitizeNameTest,
    ::testing::Values(
        Case{"con.txt", "_con.txt", "CON with an extension"}, Case{"CON", "_CON", "bare CON"},
        Case{"lpt9.tar.gz", "_lpt9.tar.gz", "compared before the first dot"},
        Case{"Com1.log", "_Com1.log", "mixed case"}, Case{"conin$.txt", "_conin$.txt", "CONIN$"},
        Case{"CONOUT$", "_CONOUT$", "CONOUT$"}, Case{"prn.", "_prn", "trailing dot removed first"},
        Case{"..\\aux.c", "_aux.c", "after the path is removed"},
        Case{"...nul", "_nul", "after leading dots are removed"},
        Case{"com0.txt", "com0.txt", "COM0 is no device"},
        Case{"COM10.txt", "COM10.txt", "two digits"},
        Case{"console.txt", "console.txt", "longer stem"},
        Case{"notes.con", "notes.con", "device name as extension"}));

// Step 5 cuts on code point boundaries and counts what Windows counts: UTF-16 units.
INSTANTIATE_TEST_SUITE_P(
    Length, SanitizeNameTest,
    ::testing::Values(
        Case{repeat("a", 200), repeat("a", 200), "exactly the limit"},
        Case{repeat("a", 201), repeat("a", 200), "one over, no extension"},
        Case{repeat("a", 250) + ".txt", repeat("a", 196) + ".txt", "the extension is kept"},
        Case{repeat("\u00e9", 250) + ".txt", repeat("\u00e9", 196) + ".txt",
             "two-byte characters count one unit each"},
        Case{"b" + repeat("\U0001F600", 150) + ".txt", "b" + repeat("\U0001F600", 97) + ".txt",
             "a surrogate pair that does not fit whole is left out"},
        Case{"a." + repeat("x", 300), "a." + repeat("x", 198),
             "an extension of 200 units or more: the whole name is cut"},
        Case{"\U0001F600." + repeat("x", 198), "\U0001F600." + repeat("x", 197),
             "not even one stem character fits beside the extension"},
        Case{"a." + repeat("x", 197) + "     yyy", "a." + repeat("x", 197),
             "a whole-name cut loses its trailing spaces"},
        Case{"con." + repeat("a", 250) + ".txt", "_con." + repeat("a", 191) + ".txt",
             "the device prefix still fits in the limit"},
        Case{"con." + repeat("x", 300), "_con." + repeat("x", 195),
             "device prefix after a whole-name cut"}));

// Linux file systems store at most 255 bytes of a name, so a name that fits Windows' 200
// units can still be too long there: 90 Chinese characters are 270 bytes.
class SanitizeNameBytesTest : public ::testing::TestWithParam<Case> {};

TEST_P(SanitizeNameBytesTest, CutsToTheByteLimitToo) {
  const Case& c = GetParam();
  // Both limits apply at once and the tighter one decides: 250 letters plus ".txt" stop at 200
  // units, while 90 Chinese characters plus ".pdf" are only 94 units and stop at the bytes.
  const std::string out = sanitize_name(c.proposed, NameLimits{kMaxFileNameUnits, kMaxFileNameBytes});
  EXPECT_EQ(out, c.expected) << c.why;
  EXPECT_LE(out.size(), kMaxFileNameBytes) << c.why;
}

// Each expected count is the largest that fits: 83 × 3 + 4 = 253 bytes, and an 84th character
// would make 256. With four-byte characters 62 × 4 + 4 = 252, and one more would again be 256.
// "_con." takes 5 bytes, so 83 characters give 254.
INSTANTIATE_TEST_SUITE_P(
    Linux, SanitizeNameBytesTest,
    ::testing::Values(
        Case{repeat("中", 90) + ".pdf", repeat("中", 83) + ".pdf",
             "three-byte characters: 83 of them and the extension make 253 bytes"},
        Case{repeat("中", 85), repeat("中", 85), "exactly 255 bytes stays whole"},
        Case{repeat("中", 86), repeat("中", 85), "one character over, no extension"},
        Case{repeat("😀", 70) + ".txt", repeat("😀", 62) + ".txt",
             "four-byte characters are never split"},
        Case{repeat("a", 250) + ".txt", repeat("a", 196) + ".txt",
             "ASCII meets the unit limit first"},
        Case{"a." + repeat("中", 100), "a." + repeat("中", 84),
             "an extension over the limit: the whole name is cut"},
        Case{"con." + repeat("中", 100), "_con." + repeat("中", 83),
             "the device prefix still fits in 255 bytes"}));

TEST(SanitizeNameLength, NativeLimitsAreThoseOfThisSystem) {
  const NameLimits native = native_name_limits();
  EXPECT_EQ(native.utf16_units, kMaxFileNameUnits);
#if defined(_WIN32)
  // On Windows the byte limit must equal the default of NameLimits, the value the first fixture
  // relies on to test units alone.
  EXPECT_EQ(native.utf8_bytes, NameLimits{}.utf8_bytes);
#else
  EXPECT_EQ(native.utf8_bytes, kMaxFileNameBytes);
#endif
}

TEST(SanitizeNameLength, MultiByteAndAstralNamesStayWithinTheLimit) {
  // One character for each UTF-8 length from 1 to 4 bytes; only the last takes two UTF-16 units.
  const std::string pieces[] = {"a", "\u00e9", "\u65e5", "\U0001F600"};
  for (const auto& first : pieces) {
    for (const auto& rest : pieces) {
      // The counts straddle the 200-unit limit for both widths: about 100 for surrogate pairs,
      // about 200 for the rest. A one-unit first character shifts the pairs to odd offsets: "a"
      // plus 100 pairs is 201 units, so the unit limit falls inside the last pair.
      for (std::size_t n : {99u, 100u, 101u, 199u, 200u, 201u}) {
        for (const char* ext : {"", ".pdf"}) {
          const std::string proposed = first + repeat(rest, n) + ext;
          const std::string out = sanitize_name(proposed);
          EXPECT_LE(units(out), kMaxFileNameUnits) << proposed;
          EXPECT_LE(out.size(), native_name_limits().utf8_bytes) << proposed;
          // Lossy conversion replaces broken sequences, so an unchanged string proves that no
          // character was split.
          EXPECT_EQ(utf8_lossy(out), out) << "valid UTF-8";
          // With the extension's length taken off, what remains must be the beginning of the
          // input: shortening may only drop characters from the end of the stem.
          EXPECT_TRUE(proposed.starts_with(out.substr(0, out.size() - std::strlen(ext))))
              << "a prefix of the stem: " << proposed;
          EXPECT_TRUE(out.ends_with(ext));
        }
      }
    }
  }
}

// A dot with nothing but dots before it starts no extension, so ".profile" and ".." are all stem.
// In each case stem and extension joined give the name back, which candidate_name relies on when
// it rebuilds a name around a number.
TEST(SplitName, SplitsAtTheLastDot) {
  struct Split {
    std::string_view name, stem, extension;
  };
  const Split cases[] = {
      {"photo.jpg", "photo", ".jpg"},
      {"a.tar.gz", "a.tar", ".gz"},
      {"README", "README", ""},
      {".profile", ".profile", ""},
      {"..", "..", ""},
      {"a.", "a", "."},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const NameParts parts = split_name(c.name);
    EXPECT_EQ(parts.stem, c.stem) << c.name;
    EXPECT_EQ(parts.extension, c.extension) << c.name;
  }
}

}  // namespace
}  // namespace pellux::proto
