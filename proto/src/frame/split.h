// Turns a connection whose handshake has succeeded into its two halves.
#pragma once

#include <expected>

#include "common/error.h"
#include "frame/frame_reader.h"
#include "frame/frame_sender.h"
#include "frame/socket.h"
#include "handshake/secure_session.h"

namespace pellux::proto {

struct Split {
  FrameReader reader;  // the socket's own handle and the receive cipher; maximum 64 MiB
  FrameSender sender;  // the first send handle of the connection
};

// Called once, right after the handshake. Duplicates the socket handle (same process, not
// inheritable) for the writer thread "vc-writer", which takes the send cipher; the reader
// keeps the original handle and the receive cipher. The session's th2 and client key are
// not used here: copy them out first. If the handle cannot be duplicated or the thread
// cannot be started, the socket is closed and the error is Io with the system's text.
std::expected<Split, ProtoError> split(Socket socket, SecureSession session);

}  // namespace pellux::proto
