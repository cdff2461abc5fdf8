// The Windows Firewall rule that lets phones on the same network reach the host: the
// PowerShell script that replaces it, how the program's path is quoted inside it, how the
// script is handed to powershell.exe, and how the network-category answer is read.
//
// Quoting: the path goes into a single-quoted PowerShell string, in which PowerShell takes
// every ' and every typographic single quote (U+2018..U+201B) as a quote character, each
// escaped by doubling it. Nothing else is special inside such a string ($ and ` are not
// expanded), so a doubled path can neither end the string nor run code. A path holding a
// NUL or a line break is refused: no Windows path has one, and PowerShell would end the
// statement there.
//
// Threads: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellux::host::net {

// The rule's display name; the script removes every rule of this name before adding its own.
inline constexpr std::string_view kFirewallRuleName = "Pellux Remote";

// The path inside '…' with every quote character doubled; nothing for a refused path.
std::optional<std::string> powershell_quoted(std::string_view path);

// The script (UTF-8): errors terminate and end it with exit code 1; it removes the rules
// named kFirewallRuleName, then the inbound rules whose application filter names the
// program, adds an inbound allow rule for the program on the Private and Domain profiles,
// and exits 0. Nothing for a refused path.
std::optional<std::string> firewall_rule_script(std::string_view program);

// Base64 of the script as UTF-16LE, the form -EncodedCommand takes.
std::string encoded_command(std::string_view script_utf8);

// The parameters of the elevated start: "-NoProfile -NonInteractive -ExecutionPolicy Bypass
// -WindowStyle Hidden -EncodedCommand <encoded>".
std::string elevated_parameters(std::string_view encoded);

// The command that reads the current network category, and its answer: public when the
// output (read leniently as UTF-8) holds "Public" and not "Private".
inline constexpr std::string_view kNetworkCategoryCommand =
    "(Get-NetConnectionProfile).NetworkCategory";
bool network_is_public(std::string_view output);

// Step 1 of the dialogue: whether to ask now. Unless forced, a program whose path is the
// one the rule was made for, or the one last asked about, is not asked about again.
bool firewall_should_ask(std::string_view program, std::string_view rule_path,
                         std::string_view asked_path, bool forced);

}  // namespace pellux::host::net
