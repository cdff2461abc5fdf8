// The command line of pellux-test-host, the end-to-end tests' host: the real session engine
// and store on the tests' fake platform, listening on 127.0.0.1 only.
//
//   pellux-test-host --data DIR [--port N] [--address A] [--name NAME] [--downloads DIR]
//                    [--consent own|other:SECONDS|decline|none] [--pair CLIENT_ID[:SECONDS]]...
//                    [--fps N] [--stream-error TEXT] [--no-pairing] [--no-receive-files]
//
//   --data          the host's data folder (settings.json, host.key, host.log)
//   --port          the listening port; 0 (the default) lets the system pick
//   --address       the listening address (default 127.0.0.1): a test inside a network
//                   namespace of its own may give the namespace's address, so that its
//                   client connects as from the local network
//   --consent       the answer of the pairing dialog: the user's own device, someone else's
//                   for SECONDS, declined, or none (the dialog stays open, unanswered)
//   --pair          a device paired before start: permanent, or for SECONDS from now
//   --fps           frames per second of the fake streams' synthetic video, 1 to 1000000
//                   (default: the stream's own rate); a rate above what the host can send
//                   makes the pipelines send as fast as their send queues take frames
//   --stream-error  every stream start fails with this text
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/consent.h"

namespace pellux::e2e {

struct PrePaired {
  std::string client_id;
  std::optional<std::int64_t> seconds;  // none: permanent
};

// The consent answer, or nothing for a dialog that stays open.
using ConsentScript = std::optional<host::platform::ConsentAnswer>;

struct TestHostOptions {
  std::filesystem::path data;
  std::uint16_t port = 0;
  std::string address = "127.0.0.1";
  std::string name = "Test PC";
  std::optional<std::filesystem::path> downloads;  // default: DATA/Downloads
  ConsentScript consent = host::platform::ConsentAnswer{host::platform::consent::Declined{}};
  std::vector<PrePaired> paired;
  std::optional<double> fps;
  std::optional<std::string> stream_error;
  bool pairing_enabled = true;
  bool receive_files = true;
};

std::expected<TestHostOptions, std::string> parse_options(std::span<const std::string_view> args);

// "own", "other:SECONDS", "decline", "none"; also the control channel's consent command.
std::expected<ConsentScript, std::string> parse_consent(std::string_view text);
// "CLIENT_ID" or "CLIENT_ID:SECONDS"; also the control channel's pair command.
std::expected<PrePaired, std::string> parse_pre_paired(std::string_view text);

}  // namespace pellux::e2e
