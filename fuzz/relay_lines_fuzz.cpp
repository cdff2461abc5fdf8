// Every line pellux-relay reads from the internet: the first line of a connection (a
// host's registration, a data connection, a client, a status request), a host's proof and
// the type of its later control lines, and a host ID as typed. The first byte picks the
// reading (first line, proof, later line) as the relay picks it by the line's place; the
// rest is the line, also read as a host ID. Checked: a first line is
// either refused with one of its documented codes or names a host ID in the one form
// "dddd dddd dddd"; a registration keeps its key's 44-character text; the normalised form
// of an ID normalises to itself; a proof that passes verifies for the challenged key.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "crypto/crypto.h"
#include "relay_lines.h"
#include "fixed_bytes.h"

namespace {

using pellux::fuzz::counting;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool host_id_form(std::string_view id) {
  if (id.size() != 14) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool space = i == 4 || i == 9;
    if (space ? id[i] != ' ' : (id[i] < '0' || id[i] > '9')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellux::relay;
  static const auto host_key = pellux::proto::crypto::Ed25519Key::from_seed(counting(0x00));
  static const auto nonce = counting(0x80);
  if (size == 0) return 0;
  const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);

  if (const auto id = normalise_host_id(line)) {
    check(host_id_form(*id));
    check(normalise_host_id(*id) == id);
  }

  switch (data[0] % 3) {
    case 0:
      break;
    case 1:
      if (const auto proof = check_proof(line, host_key.public_key(), nonce); !proof) {
        check(proof.error() == code::kBadRequest || proof.error() == code::kBadProof);
      } else {
        check(line_type(line) == std::optional<std::string>("proof"));
      }
      return 0;
    default:
      // A later control line: only its type is read (JSON text, so no check beyond UTF-8
      // that nlohmann makes).
      (void)line_type(line);
      return 0;
  }

  if (const auto first = parse_first_line(line)) {
    if (const auto* host = std::get_if<HostRegistration>(&*first)) {
      check(host_id_form(host->host_id));
      check(host->key_text.size() == 44);
    } else if (const auto* client = std::get_if<ClientRequest>(&*first)) {
      check(host_id_form(client->host_id));
    }
  } else {
    const std::string_view e = first.error();
    check(e == code::kBadRequest || e == code::kBadKey || e == code::kIdMismatch);
  }
  return 0;
}
