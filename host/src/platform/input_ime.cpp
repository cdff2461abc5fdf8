/*
 * Puts the close and reopen of the input method around one send, sleeping and reopening only if
 * the close took effect.
 */
#include "platform/input_ime.h"

#include "platform/input_text.h"

namespace pellux::host::platform {

void send_text(std::u16string_view units, TextIme& ime, const TextSendPorts& ports) {
  if (units.empty()) return;
  const bool closed = ime.close_if_open();
  ports.send(text_records(units));
  if (!closed) return;
  ports.sleep(ime_reopen_wait(units.size()));
  ime.reopen();
}

}  // namespace pellux::host::platform
