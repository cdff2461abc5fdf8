#include "linux/audio_pulse.h"

#include <fmt/format.h>

namespace pellux::host::linux_desktop {
namespace {

// Main-loop rounds during the open are this short, so a stop request is seen at once.
constexpr std::chrono::milliseconds kOpenRound{10};

const char* client_error(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

}  // namespace

std::expected<std::unique_ptr<PulseLoopback>, std::string> PulseLoopback::open(
    const std::string& server, const StopFn& stopped) {
  std::unique_ptr<PulseLoopback> loopback(new PulseLoopback());
  const platform::MediaTime deadline = platform::MediaClock::now() + kPulseOpenTimeout;
  if (auto done = loopback->connect(server, stopped, deadline); !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (auto done = loopback->read_default_sink(stopped, deadline); !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (auto done = loopback->start_recording(stopped, deadline); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return loopback;
}

PulseLoopback::~PulseLoopback() = default;

std::expected<void, std::string> PulseLoopback::connect(const std::string& server,
                                                        const StopFn& stopped,
                                                        platform::MediaTime deadline) {
  mainloop_.reset(pa_mainloop_new());
  if (!mainloop_) return std::unexpected("pa_mainloop_new failed");
  context_.reset(pa_context_new(pa_mainloop_get_api(mainloop_.get()), "Pellux Remote"));
  if (!context_) return std::unexpected("pa_context_new failed");
  // NOAUTOSPAWN: the host records the user's sound server; it must never start one of its
  // own (which would hold the sound device against the desktop's server).
  if (pa_context_connect(context_.get(), server.empty() ? nullptr : server.c_str(),
                         PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(fmt::format("pa_context_connect: {}", client_error(context_.get())));
  }
  return wait_until([this] { return pa_context_get_state(context_.get()) == PA_CONTEXT_READY; },
                    "connect", stopped, deadline);
}

std::expected<void, std::string> PulseLoopback::read_default_sink(const StopFn& stopped,
                                                                  platform::MediaTime deadline) {
  query_default_sink();
  std::optional<std::optional<std::string>> answer;
  if (auto done = wait_until([&] { return (answer = take_default_sink()).has_value(); },
                             "server info", stopped, deadline);
      !done) {
    return done;
  }
  if (!*answer) return std::unexpected("no default output device");
  sink_name_ = std::move(**answer);

  OperationPtr lookup(
      pa_context_get_sink_info_by_name(context_.get(), sink_name_.c_str(), &on_sink_info, this));
  if (!lookup) {
    return std::unexpected(fmt::format("sink {}: {}", sink_name_, client_error(context_.get())));
  }
  if (auto done = wait_until([this] { return sink_done_; }, "sink info", stopped, deadline);
      !done) {
    return done;
  }
  // The sink may have gone between the two answers; the next open finds the new default.
  if (!sink_sample_ || monitor_source_.empty()) {
    return std::unexpected(fmt::format("sink {}: no such sink", sink_name_));
  }
  return {};
}

std::expected<void, std::string> PulseLoopback::start_recording(const StopFn& stopped,
                                                                platform::MediaTime deadline) {
  // float32 at the sink's own rate and channel map: the server converts without resampling
  // or remixing, and the packet rules take float samples at full precision.
  const pa_sample_spec wanted{PA_SAMPLE_FLOAT32LE, sink_sample_->rate, sink_sample_->channels};
  const pa_channel_map* map = pa_channel_map_valid(&sink_map_) != 0 ? &sink_map_ : nullptr;
  stream_.reset(pa_stream_new(context_.get(), "Pellux Remote desktop audio", &wanted, map));
  if (!stream_) {
    return std::unexpected(fmt::format("record stream: {}", client_error(context_.get())));
  }

  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kPulseFragment.count(), &wanted));
  // ADJUST_LATENCY makes the fragment size the source's latency, not just the delivery size.
  // DONT_MOVE: when the monitored sink goes away the server must end this stream rather than
  // move it to another source, which could be a microphone; following the new default sink
  // is the caller's job.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(stream_.get(), monitor_source_.c_str(), &attr, flags) < 0) {
    return std::unexpected(fmt::format("record stream: {}", client_error(context_.get())));
  }
  if (auto done =
          wait_until([this] { return pa_stream_get_state(stream_.get()) == PA_STREAM_READY; },
                     "record stream", stopped, deadline);
      !done) {
    return done;
  }
  format_ = platform::MixFormat{wanted.rate, wanted.channels, 32, true};
  return {};
}

std::expected<void, std::string> PulseLoopback::wait_until(const std::function<bool()>& done,
                                                           const char* step, const StopFn& stopped,
                                                           platform::MediaTime deadline) {
  while (!done()) {
    if (stopped()) return std::unexpected("stopped");
    if (auto failed = failure()) return std::unexpected(std::move(*failed));
    if (platform::MediaClock::now() >= deadline) {
      return std::unexpected(fmt::format("{}: no answer from the sound server within {} s", step,
                                         kPulseOpenTimeout.count()));
    }
    if (auto ran = iterate(kOpenRound); !ran) return ran;
  }
  return {};
}

std::expected<void, std::string> PulseLoopback::iterate(std::chrono::milliseconds wait) {
  pa_mainloop* loop = mainloop_.get();
  const auto wait_us = std::chrono::duration_cast<std::chrono::microseconds>(wait);
  if (pa_mainloop_prepare(loop, static_cast<int>(wait_us.count())) < 0 ||
      pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
    return std::unexpected("sound server: main loop failed");
  }
  return {};
}

std::optional<std::string> PulseLoopback::failure() const {
  const pa_context_state_t context_state = pa_context_get_state(context_.get());
  if (context_state == PA_CONTEXT_FAILED || context_state == PA_CONTEXT_TERMINATED) {
    return fmt::format("sound server: {}", client_error(context_.get()));
  }
  if (stream_) {
    const pa_stream_state_t stream_state = pa_stream_get_state(stream_.get());
    if (stream_state == PA_STREAM_FAILED || stream_state == PA_STREAM_TERMINATED) {
      return fmt::format("record stream: {}", client_error(context_.get()));
    }
  }
  return std::nullopt;
}

std::expected<void, std::string> PulseLoopback::pump(std::chrono::milliseconds wait,
                                                     const AudioFragmentFn& on_fragment) {
  if (auto ran = iterate(wait); !ran) return ran;
  if (auto failed = failure()) return std::unexpected(std::move(*failed));
  return drain(on_fragment);
}

std::expected<void, std::string> PulseLoopback::drain(const AudioFragmentFn& on_fragment) {
  const std::size_t frame_bytes = pa_frame_size(pa_stream_get_sample_spec(stream_.get()));
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream_.get(), &data, &bytes) < 0) {
      return std::unexpected(fmt::format("record stream: {}", client_error(context_.get())));
    }
    if (bytes == 0) return {};  // nothing buffered (and nothing to drop)
    const auto frames = static_cast<std::uint32_t>(bytes / frame_bytes);
    // A hole (data null, bytes set): the server lost that stretch; it is sent as silence so
    // the client's timeline keeps its length.
    if (data == nullptr) {
      on_fragment({}, frames, true);
    } else {
      on_fragment(proto::ByteView(static_cast<const std::uint8_t*>(data), bytes), frames, false);
    }
    pa_stream_drop(stream_.get());
  }
}

void PulseLoopback::query_default_sink() {
  if (query_) return;
  answered_ = false;
  query_.reset(pa_context_get_server_info(context_.get(), &on_server_info, this));
  if (!query_) {
    // The connection is going down; the caller learns why at its next pump.
    answered_ = true;
    default_sink_.reset();
  }
}

std::optional<std::optional<std::string>> PulseLoopback::take_default_sink() {
  if (!answered_) return std::nullopt;
  answered_ = false;
  query_.reset();
  return std::move(default_sink_);
}

void PulseLoopback::on_server_info(pa_context* /*context*/, const pa_server_info* info,
                                   void* self) {
  auto* loopback = static_cast<PulseLoopback*>(self);
  loopback->answered_ = true;
  // A server without sinks reports no name (PulseAudio) or an empty one.
  if (info != nullptr && info->default_sink_name != nullptr && *info->default_sink_name != '\0') {
    loopback->default_sink_ = info->default_sink_name;
  } else {
    loopback->default_sink_.reset();
  }
}

void PulseLoopback::on_sink_info(pa_context* /*context*/, const pa_sink_info* info, int eol,
                                 void* self) {
  auto* loopback = static_cast<PulseLoopback*>(self);
  if (eol != 0) {  // end of the list (> 0) or a failed look-up (< 0)
    loopback->sink_done_ = true;
    return;
  }
  if (info == nullptr) return;
  loopback->sink_sample_ = info->sample_spec;
  loopback->sink_map_ = info->channel_map;
  loopback->monitor_source_ = info->monitor_source_name != nullptr ? info->monitor_source_name : "";
}

}  // namespace pellux::host::linux_desktop
