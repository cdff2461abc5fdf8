#include "handshake/transcript.h"

#include "handshake/labels.h"

namespace pellux::proto {

crypto::Hash256 transcript_th1(ByteView init, std::span<const std::uint8_t, 32> host_ephemeral,
                               std::span<const std::uint8_t, 32> host_identity) {
  crypto::Sha256 h;
  h.update(init).update(host_ephemeral).update(host_identity);
  return h.finish();
}

crypto::Hash256 transcript_th2(std::span<const std::uint8_t, 32> th1,
                               std::span<const std::uint8_t, 64> host_signature,
                               std::span<const std::uint8_t, 32> client_ephemeral) {
  crypto::Sha256 h;
  h.update(th1).update(host_signature).update(client_ephemeral);
  return h.finish();
}

DirectionKeys derive_direction_keys(std::span<const std::uint8_t, 32> th2,
                                    const SecretArray<32>& shared_secret) {
  // The PRK is as secret as the shared secret it came from; it lives only in wiped memory.
  crypto::Hash256 extracted = crypto::hkdf_extract(th2, shared_secret.span());
  SecretArray<32> prk(extracted);
  secure_wipe(extracted.data(), extracted.size());

  DirectionKeys keys;
  crypto::hkdf_expand(prk.span(), as_bytes(kClientToHostKeyLabel), keys.client_to_host.span());
  crypto::hkdf_expand(prk.span(), as_bytes(kHostToClientKeyLabel), keys.host_to_client.span());
  return keys;
}

}  // namespace pellux::proto
