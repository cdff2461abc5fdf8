// The order of a "type this text" event on Windows around an open input method: an open
// IME would take the KEYEVENTF_UNICODE characters as composition input, so the injector
// closes it, sends the records, waits for the target to take them from its queue
// (ime_reopen_wait, input_text.h) and opens it again. A closed or absent IME, or one that
// did not answer within its time-out (which the backend reports as closed), is left alone
// and nothing waits.
//
// Threads: the injector's session thread.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/input_records.h"

namespace pellux::host::platform {

// The input method of the foreground thread's focus (else active) window.
class TextIme {
 public:
  virtual ~TextIme() = default;
  // Closes the IME when it is open; true when it was open and is now closed.
  virtual bool close_if_open() = 0;
  virtual void reopen() = 0;
};

struct TextSendPorts {
  std::function<void(const std::vector<KeyboardRecord>&)> send;  // one SendInput call
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Sends the records of `units` in one call with the IME closed around them.
void send_text(std::u16string_view units, TextIme& ime, const TextSendPorts& ports);

}  // namespace pellux::host::platform
