#include "platform/tray_texts.h"

#include "platform/input_text.h"

namespace pellux::host::platform {

std::u16string utf16_cut(std::string_view utf8, std::size_t max_units) {
  std::u16string units = utf16_units(utf8);
  if (units.size() <= max_units) return units;
  std::size_t end = max_units;
  // A high surrogate as the last kept unit would lose its partner.
  if (end > 0 && units[end - 1] >= 0xD800 && units[end - 1] <= 0xDBFF) --end;
  units.resize(end);
  return units;
}

}  // namespace pellux::host::platform
