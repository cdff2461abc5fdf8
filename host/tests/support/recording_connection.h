// A connection's send side for tests: a real FrameSender whose writer thread seals every
// message as the host does, into a sink that opens each frame again and records its kind and
// payload. Tests hand sender() to whatever sends (a stream pipeline, a session) and read back
// what reached the wire.
//
// Threads: sender() copies may be used from any thread; the accessors may be called from any
// thread while the writer runs. Lifetime: the writer thread ends once the last sender copy
// is gone (finish() drops this object's own copy).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "msg/kind.h"
#include "platform/outgoing_sink.h"

namespace pellux::host::test_support {

struct RecordedFrame {
  proto::MessageKind kind = proto::MessageKind::Unknown;
  proto::Bytes payload;
};

class RecordingConnection {
 public:
  RecordingConnection();
  ~RecordingConnection();
  RecordingConnection(const RecordingConnection&) = delete;
  RecordingConnection& operator=(const RecordingConnection&) = delete;

  // A new copy of the connection's send handle. Only before finish().
  platform::OutgoingSink sender() const;

  // Every write from now on fails, as on a peer that went away: the writer stops and the
  // senders' closed flag is set.
  void fail_writes();

  // Drops this object's sender and waits for the writer to end, which it does once every
  // other copy is gone too; then every message sent has been recorded.
  void finish();

  std::vector<RecordedFrame> frames() const;
  // Waits until at least `count` frames are recorded; false when `guard` passed first (so a
  // broken test fails instead of hanging).
  bool wait_for_frames(std::size_t count,
                       std::chrono::milliseconds guard = std::chrono::seconds(30)) const;

  struct Log;  // what the sink recorded; defined with the sink

 private:
  std::shared_ptr<Log> log_;
  std::optional<platform::OutgoingSink> sender_;
};

}  // namespace pellux::host::test_support
