/*
 * Translates text into keysyms and indexes one reading of the server's keyboard mapping.
 * text_keysyms() passes the text through keysym_for(), and a KeyboardMap then tells which keycode
 * types a keysym unmodified and which keycodes are free. The constructor builds the plain_ index
 * once; the other lookups go to the raw rows.
 */
#include "linux/x11_input_keymap.h"

#include <algorithm>

namespace pellux::host::linux_x11 {

std::optional<Keysym> keysym_for(char32_t c) {
  // Tested before the control range, which would otherwise swallow them. Further down, U+20AC
  // becomes 0x010020AC.
  if (c == U'\n' || c == U'\r') return kReturnKeysym;
  if (c == U'\t') return kTabKeysym;
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return std::nullopt;
  if (c <= 0xFF) return static_cast<Keysym>(c);
  return kUnicodeKeysymBase + static_cast<Keysym>(c);
}

std::vector<Keysym> text_keysyms(std::u32string_view text) {
  std::vector<Keysym> keysyms;
  keysyms.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U'\n' && i > 0 && text[i - 1] == U'\r') continue;
    if (const auto keysym = keysym_for(text[i])) keysyms.push_back(*keysym);
  }
  return keysyms;
}

KeyboardMap::KeyboardMap(Keycode min_keycode, std::uint8_t per_keycode, std::vector<Keysym> keysyms)
    : min_keycode_(min_keycode), per_keycode_(per_keycode), keysyms_(std::move(keysyms)) {
  // Without columns there are no rows to index, and the division below would be by zero.
  if (per_keycode_ == 0) {
    keysyms_.clear();
    return;
  }
  const std::size_t count = keysyms_.size() / per_keycode_;
  for (std::size_t i = count; i-- > 0;) {  // from the top, so that the lowest keycode wins
    const Keysym first = keysyms_[i * per_keycode_];
    if (first != kNoSymbol) plain_[first] = static_cast<Keycode>(min_keycode_ + i);
  }
}

std::optional<Keycode> KeyboardMap::plain_keycode(Keysym keysym) const {
  const auto it = plain_.find(keysym);
  if (it == plain_.end()) return std::nullopt;
  return it->second;
}

std::vector<Keycode> KeyboardMap::spare_keycodes() const {
  std::vector<Keycode> spare;
  if (per_keycode_ == 0) return spare;
  const std::size_t count = keysyms_.size() / per_keycode_;
  // The bound keeps the cast from wrapping: from keycode 8, an i of 248 would give 256.
  for (std::size_t i = 0; i < count && min_keycode_ + i <= 255; ++i) {
    const auto begin = keysyms_.begin() + static_cast<std::ptrdiff_t>(i * per_keycode_);
    if (std::all_of(begin, begin + per_keycode_, [](Keysym k) { return k == kNoSymbol; })) {
      spare.push_back(static_cast<Keycode>(min_keycode_ + i));
    }
  }
  return spare;
}

Keysym KeyboardMap::keysym(Keycode keycode, std::size_t column) const {
  if (keycode < min_keycode_ || column >= per_keycode_) return kNoSymbol;
  // With a first keycode of 8 and 4 columns, column 1 of keycode 10 is index 9.
  const std::size_t index = static_cast<std::size_t>(keycode - min_keycode_) * per_keycode_ + column;
  return index < keysyms_.size() ? keysyms_[index] : kNoSymbol;
}

}  // namespace pellux::host::linux_x11
