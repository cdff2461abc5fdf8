// The firewall rule's dialogue with the user, over the system calls it needs, so that the
// order of its steps and what each answer leads to are tested without Windows:
//   1. unless forced, stop when the program's path is the one the rule was made for or the
//      one last asked about (net/firewall_rule.h); otherwise remember the path as asked
//      (saved before anything is shown);
//   2. the question (OK / Cancel); Cancel ends it;
//   3. the elevated PowerShell with the script; no start (the approval declined, no
//      PowerShell) logs "firewall: admin prompt declined" and shows the not-changed
//      message; a start logs "firewall: rule script exit {}", and a code other than 0 shows
//      the not-changed message;
//   4. exit 0: the path is saved as the rule's; then the network category is read: no
//      answer, or not public, shows the done message, public shows the public-network
//      message.
//
// Threads: the calling thread (the welcome thread or the tray entry's own), which the
// message boxes and PowerShell block; the settings lock is held only for the two keys.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/settings_store.h"

namespace pellux::host::shell {

enum class FirewallMessage { kNotChanged, kDone, kPublicNetwork };

struct FirewallPorts {
  std::function<bool()> ask;  // the question; true for OK
  // Starts the elevated PowerShell with these parameters and waits for it: its exit code,
  // or nothing when it could not start.
  std::function<std::optional<std::uint32_t>(const std::string& parameters)> run_elevated;
  // The unelevated category query's output, or nothing when it could not run.
  std::function<std::optional<std::string>()> network_category;
  std::function<void(FirewallMessage)> show;
  std::function<void(std::string_view)> log;
};

void ensure_firewall_rule(store::SettingsStore& settings, const std::string& program, bool forced,
                          const FirewallPorts& ports);

}  // namespace pellux::host::shell
