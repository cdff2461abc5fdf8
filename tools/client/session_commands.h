// The commands that go past hello: pairing, and what a paired device does (stream, input,
// files, clipboard, automation, wake-on-LAN). One file each (pair_command.cpp, ...), all
// built on command_support.h.
//
// Each returns nothing on success or the one-line reason of its failure; reports go to
// `out`, progress and warnings to `err`. Every wait for the host has a limit (docs/client.md,
// "Time limits"). Threads: the calling thread, plus those of Connection.
#pragma once

#include <expected>
#include <ostream>
#include <string>

#include "cli.h"

namespace pellux::client {

// hello; unless already paired, show the SAS, send PairRequest and wait for the user's
// answer on the computer (StatusReply, then the authorized HostHello).
std::expected<void, std::string> run_pair(const CommandLine& line, std::ostream& out,
                                          std::ostream& err);
// StreamConfig, then video into an Annex B file and audio into a WAV file until a limit,
// the host's end or Ctrl-C.
std::expected<void, std::string> run_stream(const CommandLine& line, std::ostream& out,
                                            std::ostream& err);
// InputEvents from a file or standard input (input_script.h).
std::expected<void, std::string> run_input(const CommandLine& line, std::ostream& out,
                                           std::ostream& err);
// One file: offer, 64 KiB chunks, done, and the host's FileResult.
std::expected<void, std::string> run_send_file(const CommandLine& line, std::ostream& out,
                                               std::ostream& err);
std::expected<void, std::string> run_clip(const CommandLine& line, std::ostream& out,
                                          std::ostream& err);
std::expected<void, std::string> run_ai(const CommandLine& line, std::ostream& out,
                                        std::ostream& err);
std::expected<void, std::string> run_wake(const CommandLine& line, std::ostream& out,
                                          std::ostream& err);

// VpnSignal request for --wg-key, the signed offer checked and printed, held until standard
// input ends (tunnel_command.cpp).
std::expected<void, std::string> run_tunnel(const CommandLine& line, std::ostream& out,
                                            std::ostream& err);

// Drops the host key pinned for the target (known_hosts.h); connects to nothing.
std::expected<void, std::string> run_forget(const CommandLine& line, std::ostream& out,
                                            std::ostream& err);

// Runs the command of `line`, one of the above.
std::expected<void, std::string> run_session_command(const CommandLine& line, std::ostream& out,
                                                     std::ostream& err);

}  // namespace pellux::client
