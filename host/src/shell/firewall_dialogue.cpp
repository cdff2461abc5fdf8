#include "shell/firewall_dialogue.h"

#include <fmt/format.h>

#include "net/firewall_rule.h"

namespace pellux::host::shell {

void ensure_firewall_rule(store::SettingsStore& settings, const std::string& program, bool forced,
                          const FirewallPorts& ports) {
  bool ask = false;
  settings.update([&](store::Settings& s) {
    ask = net::firewall_should_ask(program, s.firewall_path, s.firewall_asked, forced);
    if (ask) s.firewall_asked = program;
  });
  if (!ask || !ports.ask()) return;

  const auto script = net::firewall_rule_script(program);
  const std::optional<std::uint32_t> code =
      script ? ports.run_elevated(net::elevated_parameters(net::encoded_command(*script)))
             : std::nullopt;
  if (!code) {
    ports.log("firewall: admin prompt declined");
    ports.show(FirewallMessage::kNotChanged);
    return;
  }
  ports.log(fmt::format("firewall: rule script exit {}", *code));
  if (*code != 0) {
    ports.show(FirewallMessage::kNotChanged);
    return;
  }
  settings.update([&program](store::Settings& s) { s.firewall_path = program; });
  const auto category = ports.network_category();
  ports.show(category && net::network_is_public(*category) ? FirewallMessage::kPublicNetwork
                                                           : FirewallMessage::kDone);
}

}  // namespace pellux::host::shell
