#include "frame/frame_sender.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/thread_name.h"

namespace pellux::proto {
namespace detail {

struct Entry {
  MessageKind kind = MessageKind::Unknown;
  Bytes payload;
};

std::uint64_t cost_of(const Bytes& payload) {
  return payload.size() + FrameSender::kFrameOverhead;
}

// The state behind every FrameSender copy and the writer. `closed` and `queued` are read
// without the lock; everything else is guarded by `mutex`.
struct SendQueue {
  std::atomic<bool> closed{false};
  std::atomic<std::uint64_t> queued{0};

  std::mutex mutex;
  std::condition_variable not_empty;  // the writer waits here
  std::condition_variable not_full;   // senders wait here
  std::vector<Entry> slots = std::vector<Entry>(FrameSender::kQueueCapacity);
  std::size_t head = 0;
  std::size_t count = 0;
  std::size_t senders = 0;
  bool consumer_alive = true;

  void push_locked(Entry e) {
    slots[(head + count) % slots.size()] = std::move(e);
    ++count;
  }
  Entry pop_locked() {
    Entry e = std::move(slots[head]);
    head = (head + 1) % slots.size();
    --count;
    return e;
  }

  // The writer has stopped: nothing queued may stay counted, and no sender may stay
  // blocked on a queue nobody empties.
  void writer_gone(bool failed) {
    std::vector<Entry> dropped;
    {
      std::lock_guard lock(mutex);
      consumer_alive = false;
      dropped.reserve(count);
      while (count > 0) {
        Entry e = pop_locked();
        queued.fetch_sub(cost_of(e.payload));
        dropped.push_back(std::move(e));
      }
      // Set after the drain, so whoever sees the flag also sees the counter without them.
      if (failed) closed.store(true);
    }
    not_full.notify_all();
  }
};

namespace {

// The largest payload whose sealed body still fits the 32-bit length prefix.
constexpr std::size_t kMaxPayload = std::numeric_limits<std::uint32_t>::max() - 17;
// A frame buffer that grew beyond this for one large message is given back afterwards.
constexpr std::size_t kKeptFrameBuffer = 4 * 1024 * 1024;

// Builds length ‖ seal(kind ‖ payload) in one buffer, sealing in place, and writes it.
bool write_frame(ByteSink& sink, RecordCipher& cipher, Bytes& frame, const Entry& e) {
  const std::size_t n = e.payload.size();
  if (n > kMaxPayload) return false;
  const std::size_t body = 1 + n + RecordCipher::kTagSize;
  frame.resize(4 + body);
  put_u32_be(frame.data(), static_cast<std::uint32_t>(body));
  frame[4] = to_byte(e.kind);
  std::copy(e.payload.begin(), e.payload.end(), frame.begin() + 5);
  auto plain = std::span<std::uint8_t>(frame).subspan(4, 1 + n);
  auto tag = std::span<std::uint8_t>(frame).subspan(5 + n).first<RecordCipher::kTagSize>();
  if (!cipher.seal_in_place(plain, tag)) return false;
  bool ok = sink.write_all(frame).has_value();
  if (frame.capacity() > kKeptFrameBuffer) Bytes().swap(frame);
  return ok;
}

void writer_main(std::shared_ptr<SendQueue> q, std::unique_ptr<ByteSink> sink,
                 RecordCipher cipher) {
  set_current_thread_name("vc-writer");
  Bytes frame;
  bool failed = false;
  for (;;) {
    Entry e;
    {
      std::unique_lock lock(q->mutex);
      q->not_empty.wait(lock, [&] { return q->count > 0 || q->senders == 0; });
      if (q->count == 0) break;  // every sender is gone and everything is written
      e = q->pop_locked();
    }
    q->not_full.notify_one();
    bool ok = false;
    try {
      ok = write_frame(*sink, cipher, frame, e);
    } catch (const std::exception&) {
      ok = false;  // out of memory for the frame buffer: the connection cannot go on
    }
    q->queued.fetch_sub(cost_of(e.payload));
    if (!ok) {
      failed = true;
      break;
    }
  }
  if (failed) sink->shutdown();
  q->writer_gone(failed);
  // The sink (the writer's socket handle) closes here.
}

}  // namespace
}  // namespace detail

FrameSender::FrameSender(std::shared_ptr<detail::SendQueue> queue) : queue_(std::move(queue)) {
  std::lock_guard lock(queue_->mutex);
  ++queue_->senders;
}

FrameSender::FrameSender(const FrameSender& other) : queue_(other.queue_) {
  if (queue_) {
    std::lock_guard lock(queue_->mutex);
    ++queue_->senders;
  }
}

FrameSender& FrameSender::operator=(const FrameSender& other) {
  if (this != &other) {
    FrameSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

FrameSender& FrameSender::operator=(FrameSender&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

FrameSender::~FrameSender() { release(); }

void FrameSender::release() {
  if (!queue_) return;
  bool last = false;
  {
    std::lock_guard lock(queue_->mutex);
    last = --queue_->senders == 0;
  }
  if (last) queue_->not_empty.notify_one();
  queue_.reset();
}

void FrameSender::send(MessageKind kind, Bytes payload) {
  if (!queue_) return;
  detail::SendQueue& q = *queue_;
  if (q.closed.load()) return;
  const std::uint64_t cost = detail::cost_of(payload);
  q.queued.fetch_add(cost);
  {
    std::unique_lock lock(q.mutex);
    q.not_full.wait(lock, [&] { return q.count < kQueueCapacity || !q.consumer_alive; });
    if (q.consumer_alive) {
      q.push_locked({kind, std::move(payload)});
      lock.unlock();
      q.not_empty.notify_one();
      return;
    }
  }
  // The writer has ended: nobody will write this message.
  q.queued.fetch_sub(cost);
  q.closed.store(true);
}

bool FrameSender::is_closed() const { return !queue_ || queue_->closed.load(); }

std::uint64_t FrameSender::queued_bytes() const { return queue_ ? queue_->queued.load() : 0; }

std::expected<FrameSender, ProtoError> start_writer(std::unique_ptr<ByteSink> sink,
                                                    RecordCipher send) {
  auto q = std::make_shared<detail::SendQueue>();
  FrameSender first(q);
  try {
    std::thread(detail::writer_main, q, std::move(sink), std::move(send)).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(ProtoError::io(e.code().message()));
  }
  return first;
}

}  // namespace pellux::proto
