#include "win/display/win_error.h"

#include <windows.h>

#include <fmt/format.h>

#include "os/text_win.h"

namespace pellux::host::win {

std::string hresult_text(long hr) {
  const std::string code = fmt::format("0x{:08X}", static_cast<std::uint32_t>(hr));
  const std::string text = os::win32_error_text(static_cast<unsigned long>(hr));
  // win32_error_text says "error <n>" when FormatMessageW knows nothing.
  if (text.empty() || text.starts_with("error ")) return code;
  return fmt::format("{} ({})", text, code);
}

}  // namespace pellux::host::win
