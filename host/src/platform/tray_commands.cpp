#include "platform/tray_commands.h"

#include <fmt/format.h>

#include "i18n/tr.h"
#include "log/log.h"
#include "net/port_mapping.h"

namespace pellux::host::platform {

void run_tray_command(int command, const std::vector<TrayDevice>& listed,
                      const TrayCommandContext& c) {
  using namespace tray_command;
  log(fmt::format("tray menu command {}", command));
  const OpenDialogScope dialog(c.open_dialogs, c.sessions.any_authorized());
  auto tr = [&c](std::string_view key, std::initializer_list<std::string_view> args = {}) {
    return i18n::tr_in(c.language, key, args);
  };

  switch (command) {
    case kCopyHostId:
      c.desktop.write_clipboard_text(c.host_id);
      return;
    case kPairingEnabled:
      c.settings.flip_pairing_enabled();
      return;
    case kReceiveFiles:
      c.settings.flip_receive_files();
      return;
    case kUpnp:
      if (c.settings.upnp_consented()) {
        c.settings.set_upnp_consented(false);
      } else if (c.desktop.ask_yes_no(tr(msg::kUpnpConsent), kQuestionTitle, QuestionIcon::kQuestion)) {
        c.settings.set_upnp_consented(true);
      } else {
        return;
      }
      // The port mapper follows the setting at its next round; this starts that round now.
      net::port_mapping_consent_changed();
      return;
    case kFirewall:
      c.desktop.start_firewall_installer();
      return;
    case kAutostart:
      c.desktop.toggle_autostart();
      return;
    case kRemoveAll:
      if (c.desktop.ask_yes_no(tr(msg::kConfirmRemoveAll), kQuestionTitle, QuestionIcon::kWarning)) {
        const std::vector<TrayDevice> removed = c.settings.remove_all_devices();
        if (!removed.empty()) c.sessions.revoke(removed);
      }
      return;
    case kOpenFolder:
      c.desktop.open_data_folder();
      return;
    case kQuit:
      // The router's forwarding goes before the program does (only when a mapping is known).
      net::remove_port_mapping_at_quit();
      c.desktop.quit();
      return;
    default:
      break;
  }

  const std::optional<TrayDevice> device = device_for_command(listed, command);
  if (!device) return;
  if (!c.desktop.ask_yes_no(tr(msg::kConfirmRemoveDevice, {device->name}), kQuestionTitle,
                            QuestionIcon::kWarning)) {
    return;
  }
  // By identity: while the question was open the device may have moved, expired or gone.
  if (std::optional<TrayDevice> removed = c.settings.remove_device(device->client_id)) {
    c.sessions.revoke({*removed});
  }
}

}  // namespace pellux::host::platform
