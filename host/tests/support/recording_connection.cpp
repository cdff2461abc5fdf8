/*
 * Runs a send path end to end in memory: the writer thread seals each message, and the sink at its
 * far end opens it with the same key and appends kind and payload to a log shared with the test's
 * thread. One mutex guards the frames and the failure switch, and a condition variable wakes tests
 * that wait for frames. The sink's destruction fulfils a promise, which is how finish() learns
 * that the writer has let go of it.
 */
#include "support/recording_connection.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <utility>

#include "crypto/record_cipher.h"
#include "frame/byte_sink.h"

namespace pellux::host::test_support {
namespace {

// Byte i is 0x5A ^ i, so the key starts 5A, 5B, 58. Sealing and opening ciphers both take it from
// here, as they must agree.
proto::ByteArray<32> test_key() {
  proto::ByteArray<32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x5A ^ i);
  return key;
}

}  // namespace

struct RecordingConnection::Log {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<RecordedFrame> frames;  // guarded by mutex
  bool failing = false;               // guarded by mutex
  std::promise<void> sink_gone;
};

namespace {

// Opens each frame with the receiving cipher of the same key, in order, as a client would.
class OpeningSink final : public proto::ByteSink {
 public:
  explicit OpeningSink(std::shared_ptr<RecordingConnection::Log> log)
      : log_(std::move(log)), cipher_(test_key()) {}
  // Runs before the log_ member is released, so the promise still exists when it is set, even if
  // this sink holds the last reference to the log.
  ~OpeningSink() override { log_->sink_gone.set_value(); }

  std::expected<void, proto::ProtoError> write_all(proto::ByteView data) override {
    std::lock_guard lock(log_->mutex);
    // Tested before the frame is opened, so a refused write leaves no record.
    if (log_->failing) return std::unexpected(proto::ProtoError::io("Broken pipe"));
    // The writer hands over exactly one frame per call: length ‖ seal(kind ‖ payload).
    if (data.size() < 4 || proto::get_u32_be(data.data()) != data.size() - 4) {
      return std::unexpected(proto::ProtoError::protocol("not one frame"));
    }
    // The first four bytes are the length and are not part of the sealed record. An empty
    // plaintext is refused too, because the kind is read from its first byte.
    auto plain = cipher_.open(data.subspan(4));
    if (!plain || plain->empty()) return std::unexpected(proto::ProtoError::decrypt());
    log_->frames.push_back({proto::kind_from_byte((*plain)[0]),
                            proto::Bytes(plain->begin() + 1, plain->end())});
    log_->changed.notify_all();
    return {};
  }
  void shutdown() override {}

 private:
  std::shared_ptr<RecordingConnection::Log> log_;
  proto::RecordCipher cipher_;
};

}  // namespace

RecordingConnection::RecordingConnection() : log_(std::make_shared<Log>()) {
  auto sender = proto::start_writer(std::make_unique<OpeningSink>(log_), proto::RecordCipher(test_key()));
  if (sender) sender_.emplace(std::move(*sender));
}

RecordingConnection::~RecordingConnection() { finish(); }

platform::OutgoingSink RecordingConnection::sender() const { return *sender_; }

void RecordingConnection::fail_writes() {
  std::lock_guard lock(log_->mutex);
  log_->failing = true;
}

void RecordingConnection::finish() {
  // A second call, such as the destructor's after an explicit finish(), returns here. Without
  // this, get_future() would throw, as a promise gives out its future only once.
  if (!sender_) return;
  // Must come before the wait: while this copy lives the writer keeps running, and the wait would
  // never end.
  sender_.reset();
  log_->sink_gone.get_future().wait();
}

std::vector<RecordedFrame> RecordingConnection::frames() const {
  std::lock_guard lock(log_->mutex);
  return log_->frames;
}

bool RecordingConnection::wait_for_frames(std::size_t count,
                                          std::chrono::milliseconds guard) const {
  std::unique_lock lock(log_->mutex);
  // The predicate is checked before sleeping, so frames recorded before the call count as well.
  return log_->changed.wait_for(lock, guard, [&] { return log_->frames.size() >= count; });
}

}  // namespace pellux::host::test_support
