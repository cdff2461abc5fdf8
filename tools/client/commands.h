// The commands of pellux-client. run_cli is the whole program (main.cpp only hands it
// argv and the standard streams); run_hello and run_ping are also what selftest runs,
// so the self-test exercises exactly the code a user's `hello` and `ping` use. The
// commands that need a paired device are in session_commands.h.
//
// Output: reports on `out`; a failure is one line "pellux-client: <reason>" on `err`.
// Threads: the calling thread, plus those of Connection and LoopbackHost.
#pragma once

#include <chrono>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "command_support.h"
#include "connection.h"
#include "crypto/crypto.h"
#include "msg/records.h"

namespace pellux::client {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // connection, handshake, time-out, refusal, key, file
inline constexpr int kExitUsage = 2;    // the command line could not be read

// Connects, sends ClientHello and prints the HostHello, the computed host ID and the SAS.
// A hostID that differs from the computed one is warned about on `err`.
std::expected<HelloOutcome, std::string> run_hello(const Endpoint& endpoint,
                                                   const proto::crypto::Ed25519Key& device_key,
                                                   const std::string& device_name,
                                                   const Timeouts& timeouts, std::ostream& out,
                                                   std::ostream& err);

// Connects and sends `count` pings of `size` random bytes one after the other, each
// waiting for its Pong with identical bytes; prints each round trip and a summary.
std::expected<std::vector<std::chrono::nanoseconds>, std::string> run_ping(
    const Endpoint& endpoint, const proto::crypto::Ed25519Key& device_key, std::size_t size,
    unsigned count, const Timeouts& timeouts, std::ostream& out);

int run_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace pellux::client
