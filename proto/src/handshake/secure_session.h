// The handshake's result, handed to the frame layer's split() and to the session.
#pragma once

#include "common/bytes.h"
#include "crypto/record_cipher.h"

namespace pellux::proto {

struct SecureSession {
  ByteArray<32> th2{};             // names the session and feeds the SAS
  ByteArray<32> client_key{};      // the client's long-term Ed25519 public key
  // This side's two directions: on the host send is the host-to-client cipher and
  // receive the client-to-host one; on a client the other way round.
  RecordCipher send;
  RecordCipher receive;
};

}  // namespace pellux::proto
