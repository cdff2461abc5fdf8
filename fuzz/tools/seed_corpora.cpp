// Writes the seeds that carry signatures: those of the handshake targets
// (fuzz/corpus/handshake_*), from one honest handshake with the targets' fixed keys and
// randomness (host seed 00.., device seed 20.., client ephemeral 40.., host ephemeral
// 60..), and the host's registration and proof lines for relay_lines (nonce 80..). Built
// in the fuzz build only, so the seeds carry that build's stand-in signatures (crypto.h,
// kFuzzingStandIns); rerun it whenever the stand-ins or these messages change:
//   build/fuzz/fuzz/seed_corpora fuzz/corpus
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "crypto/crypto.h"
#include "handshake/client_handshake.h"
#include "handshake/digits.h"
#include "handshake/handshake_state.h"
#include "relay/relay_rules.h"
#include "../fixed_bytes.h"

using namespace pellux::proto;

namespace {

using pellux::fuzz::counting;
using pellux::fuzz::fixed;

bool write(const std::filesystem::path& path, ByteView bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The valid message, one with a flipped byte at `flip` (0 = none), and one a byte short.
bool write_set(const std::filesystem::path& dir, const Bytes& valid, const char* flipped_name,
               std::size_t flip, std::uint8_t mask) {
  Bytes flipped = valid;
  flipped[flip] ^= mask;
  return write(dir / "valid", valid) && write(dir / flipped_name, flipped) &&
         write(dir / "short", ByteView(valid).first(valid.size() - 1));
}

// The registration as the host sends it (its ID from its key) and its proof for the
// target's nonce.
bool write_relay_lines(const std::filesystem::path& dir, const crypto::Ed25519Key& host_key) {
  const std::string id = fingerprint_digits(host_key.public_key());
  std::string registration = pellux::host::relay::registration_line(id, host_key.public_key());
  std::string proof = pellux::host::relay::proof_line(host_key, counting(0x80));
  // Without the "\n", behind the target's first byte: 0 reads a first line, 1 a proof.
  registration.insert(registration.begin(), '\0');
  registration.pop_back();
  proof.pop_back();
  proof.insert(proof.begin(), '\1');
  return write(dir / "registration", as_bytes(registration)) && write(dir / "proof", as_bytes(proof));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seed_corpora <corpus folder>\n");
    return 2;
  }
  const std::filesystem::path root(argv[1]);
  const auto host_key = crypto::Ed25519Key::from_seed(counting(0x00));
  const auto device_key = crypto::Ed25519Key::from_seed(counting(0x20));
  ClientHandshake client(device_key, fixed(0x40));
  const Bytes init = *client.make_init();
  HandshakeState host(host_key, fixed(0x60));
  const Bytes reply = *host.on_init(init);
  const Bytes finish = client.on_reply(reply)->message;
  if (!host.on_finish(finish)) {
    std::fprintf(stderr, "seed_corpora: the honest handshake failed\n");
    return 1;
  }
  // old_magic: "VCS1" in place of the current magic; bad_signature: one bit of the
  // signature flipped (the reply's signature starts at 64, the finish's at 32).
  const bool ok = write_set(root / "handshake_init", init, "old_magic", 3, 0x03) &&
                  write_set(root / "handshake_reply", reply, "bad_signature", 100, 0x04) &&
                  write_set(root / "handshake_finish", finish, "bad_signature", 40, 0x01) &&
                  write_relay_lines(root / "relay_lines", host_key);
  if (!ok) {
    std::fprintf(stderr, "seed_corpora: cannot write under %s\n", argv[1]);
    return 1;
  }
  return 0;
}
