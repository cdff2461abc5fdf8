// File names proposed by clients, made safe to create in the Downloads folder on Windows
// and Linux.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pellux::proto {

// Longest name sanitize_name returns, in UTF-16 code units (what Windows counts).
inline constexpr std::size_t kMaxFileNameUnits = 200;
// Longest name in bytes of UTF-8 that Linux file systems store (NAME_MAX of ext4, XFS,
// Btrfs, tmpfs): 90 Chinese characters already need 270. Windows counts UTF-16 units only.
inline constexpr std::size_t kMaxFileNameBytes = 255;

struct NameLimits {
  std::size_t utf16_units = kMaxFileNameUnits;
  std::size_t utf8_bytes = static_cast<std::size_t>(-1);  // no limit in bytes
};

// The limits of this system's Downloads folder: kMaxFileNameUnits on Windows; on POSIX
// also kMaxFileNameBytes, so that every name the Windows rule accepts can be created.
NameLimits native_name_limits();

// The cleaned name; may be empty (the receiver then uses "file"). The input is read as
// UTF-8, each ill-formed subsequence becoming U+FFFD; the result is always valid UTF-8.
// Steps, in order:
//   1. keep only the text after the last "/" or "\";
//   2. drop invisible formatting characters (U+061C, U+115F, U+1160, U+180E,
//      U+200B..U+200F, U+202A..U+202E, U+2060..U+206F, U+3164, U+FEFF, U+FFA0), which
//      could disguise a name such as "photo\u202Egpj.exe";
//   3. replace " * / : < > ? |, controls below U+0020 and U+007F..U+009F by "_";
//   4. remove leading dots and trailing spaces and dots;
//   5. over limits.utf16_units UTF-16 units or limits.utf8_bytes bytes of UTF-8, shorten
//      the stem (before the last ".") on a code point boundary and keep the extension; when
//      not even one stem character would fit beside the extension, the whole name is cut
//      instead and trailing spaces and dots removed again;
//   6. when the part before the first "." is a device name of Windows (CON, PRN, AUX, NUL,
//      CONIN$, CONOUT$, COM1..COM9, LPT1..LPT9, any letter case), put "_" in front; when
//      the "_" would make the name longer than a limit, steps 5 and 6 are done again
//      with limits one unit and one byte lower ("con." + 300 × "x" becomes "_con." + 195 × "x"), so
//      the limits always hold.
std::string sanitize_name(std::string_view proposed,
                          const NameLimits& limits = native_name_limits());

struct NameParts {
  std::string stem;
  std::string extension;  // with its leading ".", or empty
};

// Splits at the last "."; a name whose only dot is its first character, and the name "..",
// have no extension ("photo.jpg" → "photo" ".jpg", "a.tar.gz" → "a.tar" ".gz",
// ".profile" → ".profile" "").
NameParts split_name(std::string_view name);

}  // namespace pellux::proto
