/*
 * Simulates a desktop for tests: setters script the answers, the DesktopPlatform methods give
 * those answers and record how they were called, and the inspection methods return copies of the
 * records. Everything scripted or recorded lives in one State behind a mutex, and each change
 * wakes the waiters, so a test can wait for an event instead of sleeping. Streams run loops that
 * send synthetic frames until they are stopped or their sink closes. These loops, the injectors
 * and the mode restorers share ownership of the State, so they can go on recording without the
 * FakePlatform object. Display geometry sits outside the State and is published by list_displays.
 */
#include "support/fake_platform.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "support/synthetic_video.h"

namespace pellux::host::test_support {

using platform::DisplayMode;
using platform::EncodedSize;
using platform::OutgoingSink;
using platform::VideoPipelineInputs;

// One mutex and one condition variable serve all fields. The mutex is not recursive, so a function
// passed to update, read or wait must not call another of them.
struct FakePlatform::State {
  // Mutable, because the const inspection methods lock and wait too.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;

  // Everything below is guarded by mutex.
  std::string os_name = "Windows";
  std::string computer_name = "Test PC";
  std::vector<platform::RecordedAdapter> adapters;
  FakeStreamScript stream_script;
  // Empty until set_display_modes is called; until then fit_display_mode changes nothing.
  std::optional<DisplayMode> current_mode;
  std::vector<DisplayMode> modes;
  std::optional<FakeCursor> cursor;
  platform::ConsentAnswer consent_answer = platform::consent::Declined{};
  // While true, pairing_consent blocks after it has recorded its request.
  bool consent_held = false;
  platform::SystemStatus lock_status = 0;
  platform::SystemStatus clipboard_write_status = 0;
  // Text and image are never both set: each writer of one resets the other and raises
  // clipboard_sequence by one.
  std::optional<std::string> clipboard_text;
  std::optional<proto::Bytes> clipboard_image;
  std::uint32_t clipboard_sequence = 1;
  // An error until a test scripts a result, so an unexpected screenshot shows up with a clear
  // text.
  std::expected<platform::Screenshot, std::string> screenshot_result =
      std::unexpected(std::string("no screenshot scripted"));
  std::expected<platform::UiTree, std::string> ui_tree_result =
      std::unexpected(std::string("no UI tree scripted"));
  std::vector<std::string> mac_addresses;
  std::filesystem::path downloads_folder = "Downloads";

  std::vector<platform::StreamParams> stream_requests;
  std::uint64_t frames_sent = 0;
  std::vector<std::uint64_t> applied_bitrates;
  // Rises and falls with the pipelines, unlike frames_sent, which only grows.
  std::size_t running_pipelines = 0;
  std::size_t audio_started = 0;
  std::size_t audio_running = 0;
  std::vector<FitRequest> fit_requests;
  std::vector<DisplayMode> mode_changes;
  std::size_t mode_restores = 0;
  // Also the number the next injector receives, counted from 0.
  std::size_t injectors = 0;
  std::vector<InjectorCall> injector_calls;
  std::vector<platform::DisplayId> cursor_polls;
  std::vector<ConsentRequest> consent_requests;
  std::vector<std::string> notifications;
  std::size_t lock_calls = 0;
  bool keep_awake = false;
  std::vector<ScreenshotRequest> screenshot_requests;
  std::size_t ui_tree_calls = 0;

  // Runs `f` under the lock and wakes every waiter; returns what `f` returns.
  template <class F>
  auto update(F&& f) {
    std::lock_guard lock(mutex);
    // Declared after the lock, so it is destroyed first: waiters are notified once f has finished,
    // with the mutex still held. Using a destructor lets f return a value or void, and notifies
    // even if f throws.
    struct Notify {
      std::condition_variable& cv;
      ~Notify() { cv.notify_all(); }
    } notify{changed};
    return f();
  }
  template <class F>
  auto read(F&& f) const {
    // The plain auto return type yields a copy, so no reference to guarded data leaves the lock.
    std::lock_guard lock(mutex);
    return f();
  }
  template <class Pred>
  bool wait(Pred&& pred) const {
    std::unique_lock lock(mutex);
    // Returns true as soon as the predicate holds, at once if it already does, and false if it
    // still fails after kWaitGuard. The predicate runs with the mutex held.
    return changed.wait_for(lock, kWaitGuard, pred);
  }
};

namespace {

using State = FakePlatform::State;

// Sleeps until `until` in short slices, so that a stop is noticed soon at any frame rate.
void sleep_until_or_stopped(std::chrono::steady_clock::time_point until,
                            const platform::StreamShared& shared) {
  constexpr auto kSlice = std::chrono::milliseconds(2);
  while (!shared.stop_requested()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    // Sleeps for the shorter of the time left and one slice. With 5 ms left the sleeps are about
    // 2, 2 and 1 ms, and the stop flag is checked before each.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, kSlice));
  }
}

// Limits the value instead of letting the cast wrap: 70000 becomes 65535, where a bare cast would
// give 4464, and -5 becomes 0.
std::uint16_t to_u16(std::int64_t v) {
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535));
}

// The display's own size with each side capped separately, so the aspect ratio can change:
// 2560x1440 with a maximum width of 1920 and no maximum height gives 1920x1440. A maximum of 0 or
// less means no limit.
EncodedSize default_encoded_size(const VideoPipelineInputs& in) {
  const auto& r = in.display.rect;
  std::int64_t w = std::int64_t{r.right} - r.left;
  std::int64_t h = std::int64_t{r.bottom} - r.top;
  if (in.max_width > 0) w = std::min(w, in.max_width);
  if (in.max_height > 0) h = std::min(h, in.max_height);
  return {w, h};
}

// Plays one scripted stream. It either stays silent until stopped, reports a failure, or reports
// success and sends frames; report_start is checked first, so a script that turns it off never
// reports its start_error.
void fake_video_pipeline(const std::shared_ptr<State>& state, const FakeStreamScript& script,
                         VideoPipelineInputs in) {
  if (!script.report_start) {
    // A pipeline stuck in its set-up: it ends only once someone sets its stop flag.
    sleep_until_or_stopped(std::chrono::steady_clock::time_point::max(), *in.shared);
    return;
  }
  // A failed start returns before the count is raised, so it never appears in running_pipelines.
  if (script.start_error) {
    in.report.failed(*script.start_error);
    return;
  }
  const EncodedSize size = script.encoded_size.value_or(default_encoded_size(in));
  const double rate = script.frames_per_second.value_or(static_cast<double>(in.fps));
  // The floor of 0.001 keeps a rate of 0 from dividing by zero and limits the interval to 1000
  // seconds. At 50 frames per second the interval is 20 ms.
  const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / std::max(rate, 0.001)));
  // Counted before success is reported, so a caller that learns of the start already finds the
  // pipeline in the count.
  state->update([&] { ++state->running_pipelines; });
  in.report.succeeded(size);

  const auto start = std::chrono::steady_clock::now();
  for (std::uint32_t seq = 0; !in.shared->stop_requested() && !in.sink.is_closed(); ++seq) {
    if (auto kbps = in.shared->take_bitrate_change()) {
      state->update([&] { state->applied_bitrates.push_back(*kbps); });
    }
    SyntheticFrame frame;
    // The flag comes from the shared request alone; this loop has no special case for frame 0.
    frame.key_frame = in.shared->take_key_frame_request();
    frame.h264 = in.h264;
    // Computed from the sequence number and not from the clock, so timestamps are exactly
    // repeatable: at a 20 ms interval frame 3 carries 60000.
    frame.timestamp_us = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(interval * seq).count());
    frame.width = to_u16(size.width);
    frame.height = to_u16(size.height);
    frame.sequence = seq;
    in.sink.send(proto::MessageKind::Video, make_synthetic_frame(frame));
    in.shared->count_encoded();
    // Raised after send has returned, so a test that waits for n frames knows that n sends are
    // done. It counts sends, whatever the sink did with them.
    state->update([&] { ++state->frames_sent; });
    // Each deadline is measured from the start and not from the last frame, so delays do not add
    // up. A late loop finds its deadline already past and sends the next frame without sleeping.
    sleep_until_or_stopped(start + interval * (seq + 1), *in.shared);
  }
  // The loop has no early return, so each counted pipeline reaches this line when it is stopped or
  // its sink closes.
  state->update([&] { --state->running_pipelines; });
}

void fake_audio(const std::shared_ptr<State>& state, const OutgoingSink& sink,
                const std::shared_ptr<std::atomic<bool>>& stop) {
  // audio_started keeps the total, while audio_running drops again at the end. Both rise in one
  // update, so no reader sees one without the other.
  state->update([&] {
    ++state->audio_started;
    ++state->audio_running;
  });
  while (!stop->load() && !sink.is_closed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  state->update([&] { --state->audio_running; });
}

// Counts restores and touches no display mode. It shares the State, so it can still record if the
// guard that owns it outlives the platform.
class FakeRestorer final : public platform::ModeRestorer {
 public:
  explicit FakeRestorer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::int64_t restore() override {
    state_->update([&] { ++state_->mode_restores; });
    return 0;
  }

 private:
  std::shared_ptr<State> state_;
};

// Writes each call, tagged with the injector's number, to one list shared by all injectors, so a
// test can check the order across several of them.
class RecordingInjector final : public platform::InputInjector {
 public:
  RecordingInjector(std::shared_ptr<State> state, std::size_t number)
      : state_(std::move(state)), number_(number) {}
  void set_target_display(const proto::DisplayInfo& display) override {
    record(injector_call::SetTarget{display});
  }
  void inject(const platform::InjectorEvent& event) override { record(injector_call::Inject{event}); }
  void release_all() override { record(injector_call::ReleaseAll{}); }

 private:
  template <class Call>
  void record(Call call) {
    // The call is moved in under the lock, so calls from different threads are recorded whole and
    // one after the other.
    state_->update([&] { state_->injector_calls.push_back({number_, std::move(call)}); });
  }
  std::shared_ptr<State> state_;
  std::size_t number_;
};

}  // namespace

FakePlatform::FakePlatform() : state_(std::make_shared<State>()) {}
FakePlatform::~FakePlatform() = default;

// ---- scripting

void FakePlatform::set_os_name(std::string name) {
  state_->update([&] { state_->os_name = std::move(name); });
}
void FakePlatform::set_computer_name(std::string name) {
  state_->update([&] { state_->computer_name = std::move(name); });
}
void FakePlatform::set_adapters(std::vector<platform::RecordedAdapter> adapters) {
  state_->update([&] { state_->adapters = std::move(adapters); });
}
void FakePlatform::set_stream_script(FakeStreamScript script) {
  state_->update([&] { state_->stream_script = std::move(script); });
}
// Sets the current mode and the list in one update, so fit_display_mode never pairs a new mode
// with an old list.
void FakePlatform::set_display_modes(DisplayMode current, std::vector<DisplayMode> modes) {
  state_->update([&] {
    state_->current_mode = current;
    state_->modes = std::move(modes);
  });
}
void FakePlatform::set_cursor(std::optional<FakeCursor> cursor) {
  state_->update([&] { state_->cursor = std::move(cursor); });
}
void FakePlatform::set_consent_answer(platform::ConsentAnswer answer) {
  state_->update([&] { state_->consent_answer = answer; });
}
// Letting go wakes a blocked pairing_consent through the notification in update.
void FakePlatform::hold_consent(bool held) {
  state_->update([&] { state_->consent_held = held; });
}
void FakePlatform::set_lock_status(platform::SystemStatus status) {
  state_->update([&] { state_->lock_status = status; });
}
void FakePlatform::set_clipboard_write_status(platform::SystemStatus status) {
  state_->update([&] { state_->clipboard_write_status = status; });
}
// Acts as a copy made by the user: it replaces any image, raises the sequence and ignores the
// scripted write status.
void FakePlatform::user_copies_text(std::string text) {
  state_->update([&] {
    state_->clipboard_text = std::move(text);
    state_->clipboard_image.reset();
    ++state_->clipboard_sequence;
  });
}
void FakePlatform::user_copies_image(proto::Bytes png) {
  state_->update([&] {
    state_->clipboard_image = std::move(png);
    state_->clipboard_text.reset();
    ++state_->clipboard_sequence;
  });
}
void FakePlatform::set_screenshot_result(std::expected<platform::Screenshot, std::string> result) {
  state_->update([&] { state_->screenshot_result = std::move(result); });
}
void FakePlatform::set_ui_tree_result(std::expected<platform::UiTree, std::string> result) {
  state_->update([&] { state_->ui_tree_result = std::move(result); });
}
void FakePlatform::set_mac_addresses(std::vector<std::string> macs) {
  state_->update([&] { state_->mac_addresses = std::move(macs); });
}
void FakePlatform::set_downloads_folder(std::filesystem::path folder) {
  state_->update([&] { state_->downloads_folder = std::move(folder); });
}

// ---- inspection

std::vector<platform::StreamParams> FakePlatform::stream_requests() const {
  return state_->read([&] { return state_->stream_requests; });
}
std::uint64_t FakePlatform::frames_sent() const {
  return state_->read([&] { return state_->frames_sent; });
}
bool FakePlatform::wait_for_frames_sent(std::uint64_t count) const {
  return state_->wait([&] { return state_->frames_sent >= count; });
}
std::vector<std::uint64_t> FakePlatform::applied_bitrates() const {
  return state_->read([&] { return state_->applied_bitrates; });
}
std::size_t FakePlatform::running_pipelines() const {
  return state_->read([&] { return state_->running_pipelines; });
}
// Also true before a first pipeline has started, since the count begins at 0. To test a shutdown,
// first make sure that the stream was running.
bool FakePlatform::wait_for_no_running_pipelines() const {
  return state_->wait([&] { return state_->running_pipelines == 0; });
}
std::size_t FakePlatform::audio_threads_started() const {
  return state_->read([&] { return state_->audio_started; });
}
std::size_t FakePlatform::running_audio_threads() const {
  return state_->read([&] { return state_->audio_running; });
}
// Like the pipeline wait, this succeeds at once if no audio has started yet.
bool FakePlatform::wait_for_no_running_audio() const {
  return state_->wait([&] { return state_->audio_running == 0; });
}
std::vector<FitRequest> FakePlatform::fit_requests() const {
  return state_->read([&] { return state_->fit_requests; });
}
std::vector<DisplayMode> FakePlatform::mode_changes() const {
  return state_->read([&] { return state_->mode_changes; });
}
std::size_t FakePlatform::mode_restores() const {
  return state_->read([&] { return state_->mode_restores; });
}
std::vector<InjectorCall> FakePlatform::injector_calls() const {
  return state_->read([&] { return state_->injector_calls; });
}
std::optional<std::string> FakePlatform::clipboard_text() const {
  return state_->read([&] { return state_->clipboard_text; });
}
std::optional<proto::Bytes> FakePlatform::clipboard_image() const {
  return state_->read([&] { return state_->clipboard_image; });
}
std::vector<platform::DisplayId> FakePlatform::cursor_polls() const {
  return state_->read([&] { return state_->cursor_polls; });
}
std::vector<ConsentRequest> FakePlatform::consent_requests() const {
  return state_->read([&] { return state_->consent_requests; });
}
// The request is recorded before the answer is given, so this returns while a held question is
// still open.
bool FakePlatform::wait_for_consent_requests(std::size_t count) const {
  return state_->wait([&] { return state_->consent_requests.size() >= count; });
}
std::vector<std::string> FakePlatform::notifications() const {
  return state_->read([&] { return state_->notifications; });
}
bool FakePlatform::wait_for_notifications(std::size_t count) const {
  return state_->wait([&] { return state_->notifications.size() >= count; });
}
std::size_t FakePlatform::lock_calls() const {
  return state_->read([&] { return state_->lock_calls; });
}
bool FakePlatform::keep_awake() const {
  return state_->read([&] { return state_->keep_awake; });
}
std::vector<ScreenshotRequest> FakePlatform::screenshot_requests() const {
  return state_->read([&] { return state_->screenshot_requests; });
}
std::size_t FakePlatform::ui_tree_calls() const {
  return state_->read([&] { return state_->ui_tree_calls; });
}

// ---- DesktopPlatform

std::string FakePlatform::os_name() {
  return state_->read([&] { return state_->os_name; });
}

std::string FakePlatform::computer_name() {
  return state_->read([&] { return state_->computer_name; });
}

std::vector<proto::DisplayInfo> FakePlatform::list_displays() {
  // Copies the adapters so that the listing is built and published without holding the State lock.
  auto adapters = state_->read([&] { return state_->adapters; });
  platform::DisplayListing listing = platform::build_display_listing(adapters);
  // cursor_state knows a display only after this publish, so a test that polls the cursor has to
  // list the displays or start a stream first.
  geometry_.publish(listing);
  return std::move(listing.displays);
}

std::expected<platform::VideoStream, std::string> FakePlatform::start_video_stream(
    const platform::StreamParams& params, OutgoingSink sink) {
  // Called before update and not inside it, because it takes the same mutex.
  const std::vector<proto::DisplayInfo> displays = list_displays();
  // Records the request and copies the script in one step. A script set later affects later
  // streams, not this one.
  const FakeStreamScript script = state_->update([&] {
    state_->stream_requests.push_back(params);
    return state_->stream_script;
  });
  // A copy of the shared pointer for the closures below, so they keep the State alive and do not
  // capture this.
  auto state = state_;
  return platform::start_video_stream_with(
      displays, *geometry_.capture(), params, sink,
      [state, script](VideoPipelineInputs in) { fake_video_pipeline(state, script, std::move(in)); },
      [state](OutgoingSink out, std::shared_ptr<std::atomic<bool>> stop) {
        fake_audio(state, out, stop);
      },
      {script.start_timeout});
}

std::optional<platform::ModeGuard> FakePlatform::fit_display_mode(
    std::optional<platform::DisplayId> display_id, std::int64_t client_width,
    std::int64_t client_height) {
  // Recorded before any check, so requests that are refused show up in fit_requests too.
  state_->update([&] { state_->fit_requests.push_back({display_id, client_width, client_height}); });
  if (!platform::fit_size_allowed(client_width, client_height)) return std::nullopt;
  // Takes all three under one lock, so the display check and the mode choice see the same scripted
  // moment.
  const auto [adapters, current, modes] = state_->read([&] {
    return std::tuple(state_->adapters, state_->current_mode, state_->modes);
  });
  // This listing is not published: a fit request leaves the geometry tables as they were.
  const auto listing = platform::build_display_listing(adapters);
  const auto& ds = listing.displays;
  const bool found = std::any_of(ds.begin(), ds.end(), [&](const proto::DisplayInfo& d) {
    // Without an id the main display is meant. With no adapters scripted nothing matches and the
    // fit is refused.
    return display_id ? d.id == *display_id : d.is_main;
  });
  if (!found || !current) return std::nullopt;
  const std::optional<DisplayMode> chosen =
      platform::choose_fit_mode(client_width, client_height, *current, modes);
  if (!chosen) return std::nullopt;
  // Only records the choice. current_mode stays as scripted, so a second fit is again chosen from
  // the same starting mode.
  state_->update([&] { state_->mode_changes.push_back(*chosen); });
  return platform::ModeGuard(std::make_unique<FakeRestorer>(state_));
}

std::unique_ptr<platform::InputInjector> FakePlatform::new_input_injector() {
  // The post-increment gives the first injector number 0, and doing it under the lock keeps the
  // numbers unique.
  const std::size_t number = state_->update([&] { return state_->injectors++; });
  return std::make_unique<RecordingInjector>(state_, number);
}

std::optional<std::string> FakePlatform::read_clipboard_text() {
  return state_->read([&] { return state_->clipboard_text; });
}

platform::SystemStatus FakePlatform::write_clipboard_text(std::string_view text) {
  return state_->update([&] {
    const platform::SystemStatus status = state_->clipboard_write_status;
    // A scripted failure leaves the text, the image and the sequence untouched, so it does not
    // look like a clipboard change.
    if (status == 0) {
      state_->clipboard_text = std::string(text);
      state_->clipboard_image.reset();
      ++state_->clipboard_sequence;
    }
    return status;
  });
}

std::optional<proto::Bytes> FakePlatform::read_clipboard_image() {
  // Text takes precedence over an image, as on the real clipboard.
  return state_->read([&]() -> std::optional<proto::Bytes> {
    if (state_->clipboard_text) return std::nullopt;
    return state_->clipboard_image;
  });
}

// The scripted write status applies to text alone; an image write succeeds whatever it is.
void FakePlatform::write_clipboard_image(proto::ByteView png) {
  state_->update([&] {
    state_->clipboard_image = proto::Bytes(png.begin(), png.end());
    state_->clipboard_text.reset();
    ++state_->clipboard_sequence;
  });
}

std::uint32_t FakePlatform::clipboard_sequence() {
  return state_->read([&] { return state_->clipboard_sequence; });
}

platform::CursorResult FakePlatform::cursor_state(const proto::DisplayInfo& display,
                                                  platform::CursorSlot& slot) {
  // Looked up before the State lock is taken, so the geometry lookup does not run while that mutex
  // is held.
  const bool known = geometry_.input()->find(display.id).has_value();
  return state_->update([&]() -> platform::CursorResult {
    // Polls for unknown displays, or without a scripted cursor, are recorded as well before
    // nullopt is returned.
    state_->cursor_polls.push_back(display.id);
    if (!known || !state_->cursor) return std::nullopt;
    const FakeCursor& c = *state_->cursor;
    platform::CursorSample sample{c.x, c.y, c.visible, std::nullopt};
    // The shape is sent only when its id differs from the one in the caller's slot. Once the slot
    // holds that id, later polls carry position and visibility alone until the scripted shape
    // changes.
    if (c.shape && slot.last_shape != c.shape->id) {
      slot.last_shape = c.shape->id;
      sample.shape = c.shape->shape;
    }
    return sample;
  });
}

platform::ConsentAnswer FakePlatform::pairing_consent(std::string_view device_name,
                                                      std::string_view confirmation_number,
                                                      std::optional<std::uint32_t> requested_seconds) {
  // Locks by hand instead of using update, because the wait below has to release the mutex while
  // the question is held.
  std::unique_lock lock(state_->mutex);
  state_->consent_requests.push_back(
      {std::string(device_name), std::string(confirmation_number), requested_seconds});
  // Notified before the wait, so that a test waiting for this request can see it and then let go.
  state_->changed.notify_all();
  state_->changed.wait(lock, [&] { return !state_->consent_held; });
  // Read after the hold ends, so a test can hold the question, set the answer and then release it.
  return state_->consent_answer;
}

void FakePlatform::tray_notification(std::string_view text) {
  state_->update([&] { state_->notifications.emplace_back(text); });
}

platform::SystemStatus FakePlatform::lock_workstation() {
  return state_->update([&] {
    ++state_->lock_calls;
    return state_->lock_status;
  });
}

void FakePlatform::set_keep_awake(bool keep_awake) {
  state_->update([&] { state_->keep_awake = keep_awake; });
}

std::filesystem::path FakePlatform::downloads_folder() {
  return state_->read([&] { return state_->downloads_folder; });
}

std::vector<std::string> FakePlatform::mac_addresses() {
  return state_->read([&] { return state_->mac_addresses; });
}

std::expected<platform::Screenshot, std::string> FakePlatform::screenshot(
    std::optional<platform::DisplayId> display_id, std::optional<std::uint32_t> max_size) {
  return state_->update([&] {
    // The arguments are only recorded; the scripted result is returned as it is, whatever display
    // or size was asked for.
    state_->screenshot_requests.push_back({display_id, max_size});
    return state_->screenshot_result;
  });
}

std::expected<platform::UiTree, std::string> FakePlatform::ui_tree() {
  return state_->update([&] {
    // Counted in the same step that copies the result, so calls that return the scripted error
    // count too.
    ++state_->ui_tree_calls;
    return state_->ui_tree_result;
  });
}

}  // namespace pellux::host::test_support
