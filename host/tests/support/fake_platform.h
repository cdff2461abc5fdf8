// FakePlatform: the tests' DesktopPlatform. It answers from recorded and scripted values
// (display walks, mode lists, clipboard, cursor, consent answers, screenshot and UI-tree
// results) and records every call, so session and platform tests run without a desktop.
//
// What is real: the portable rules of host/src/platform (the display listing fills real
// geometry tables; the stream start is start_video_stream_with with its display choice,
// clamps and start report; the mode fit is choose_fit_mode; ModeGuard logs its restore).
// What is fake: the pipeline sends synthetic VideoFrame bodies (synthetic_video.h) through
// the sink at a scripted rate until it is stopped or the sink is closed, honouring the
// key-frame and bitrate flags of StreamShared; the audio thread sends nothing and only waits
// for its stop flag; the clipboard is a value with a sequence number that every change
// bumps; the injector records what it is told.
//
// Threads: every member may be called from any thread at once (one lock over the recorded
// state). The wait_for_* members return false when their guard passes first, so a broken
// test fails instead of hanging. Lifetime: streams, injectors and mode guards handed out
// share the recorded state and may outlive the fake.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/desktop_platform.h"
#include "platform/display_list.h"
#include "platform/mode_fit.h"
#include "platform/stream_start.h"

namespace pellux::host::test_support {

inline constexpr std::chrono::milliseconds kWaitGuard = std::chrono::seconds(30);

// How the next started streams behave.
struct FakeStreamScript {
  std::optional<std::string> start_error;  // the pipeline reports this text instead of a size
  bool report_start = true;                // false: no report at all, so the start times out
  // The reported size; by default the display's pixel size within the clamped maximum.
  std::optional<platform::EncodedSize> encoded_size;
  // Frames per second sent; by default the stream's clamped rate.
  std::optional<double> frames_per_second;
  // The start's wait for the report (a time-out test sets it short).
  std::chrono::milliseconds start_timeout = platform::kStartReportTimeout;
};

struct FakeCursorShape {
  std::uint64_t id = 0;  // the system's value for the shape, what CursorSlot keeps
  platform::CursorShape shape;
};

struct FakeCursor {
  double x = 0;  // already relative to the polled display
  double y = 0;
  bool visible = true;
  std::optional<FakeCursorShape> shape;  // nothing: no shape (as a null HCURSOR)
};

struct ConsentRequest {
  std::string device_name;
  std::string confirmation_number;
  std::optional<std::uint32_t> requested_seconds;
  bool operator==(const ConsentRequest&) const = default;
};

struct FitRequest {
  std::optional<platform::DisplayId> display_id;
  std::int64_t client_width = 0;
  std::int64_t client_height = 0;
  bool operator==(const FitRequest&) const = default;
};

struct ScreenshotRequest {
  std::optional<platform::DisplayId> display_id;
  std::optional<std::uint32_t> max_size;
  bool operator==(const ScreenshotRequest&) const = default;
};

namespace injector_call {
struct SetTarget {
  proto::DisplayInfo display;
  bool operator==(const SetTarget&) const = default;
};
struct Inject {
  platform::InjectorEvent event;
  bool operator==(const Inject&) const = default;
};
struct ReleaseAll {
  bool operator==(const ReleaseAll&) const = default;
};
}  // namespace injector_call

struct InjectorCall {
  std::size_t injector = 0;  // 0 for the first injector handed out, then 1, …
  std::variant<injector_call::SetTarget, injector_call::Inject, injector_call::ReleaseAll> call;
  bool operator==(const InjectorCall&) const = default;
};

class FakePlatform final : public platform::DesktopPlatform {
 public:
  FakePlatform();
  ~FakePlatform() override;
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // ---- scripting
  void set_os_name(std::string name);
  void set_computer_name(std::string name);
  // The walk that list_displays records (default: none, so no displays).
  void set_adapters(std::vector<platform::RecordedAdapter> adapters);
  void set_stream_script(FakeStreamScript script);
  // The current mode and the enumerated modes, the same for every display (default: the
  // current mode can't be read, so no fit happens).
  void set_display_modes(platform::DisplayMode current, std::vector<platform::DisplayMode> modes);
  void set_cursor(std::optional<FakeCursor> cursor);
  void set_consent_answer(platform::ConsentAnswer answer);  // default: declined
  // While held, pairing_consent blocks (the dialog stays open) until released.
  void hold_consent(bool held);
  void set_lock_status(platform::SystemStatus status);
  void set_clipboard_write_status(platform::SystemStatus status);
  // A copy by the user on the PC: the clipboard holds only this, and its number changes.
  void user_copies_text(std::string text);
  void user_copies_image(proto::Bytes png);
  void set_screenshot_result(std::expected<platform::Screenshot, std::string> result);
  void set_ui_tree_result(std::expected<platform::UiTree, std::string> result);
  void set_mac_addresses(std::vector<std::string> macs);
  void set_downloads_folder(std::filesystem::path folder);

  // ---- inspection
  const platform::DisplayGeometry& geometry() const { return geometry_; }
  std::vector<platform::StreamParams> stream_requests() const;
  std::uint64_t frames_sent() const;  // by every fake pipeline so far
  bool wait_for_frames_sent(std::uint64_t count) const;
  std::vector<std::uint64_t> applied_bitrates() const;  // as pipelines took them, in order
  std::size_t running_pipelines() const;  // fake pipelines between their report and their end
  bool wait_for_no_running_pipelines() const;
  std::size_t audio_threads_started() const;
  std::size_t running_audio_threads() const;
  bool wait_for_no_running_audio() const;
  std::vector<FitRequest> fit_requests() const;
  std::vector<platform::DisplayMode> mode_changes() const;
  std::size_t mode_restores() const;
  std::vector<InjectorCall> injector_calls() const;
  std::optional<std::string> clipboard_text() const;
  std::optional<proto::Bytes> clipboard_image() const;
  std::vector<platform::DisplayId> cursor_polls() const;
  std::vector<ConsentRequest> consent_requests() const;
  bool wait_for_consent_requests(std::size_t count) const;
  std::vector<std::string> notifications() const;
  bool wait_for_notifications(std::size_t count) const;
  std::size_t lock_calls() const;
  bool keep_awake() const;
  std::vector<ScreenshotRequest> screenshot_requests() const;
  std::size_t ui_tree_calls() const;

  // ---- DesktopPlatform
  std::string os_name() override;
  std::string computer_name() override;
  std::vector<proto::DisplayInfo> list_displays() override;
  std::expected<platform::VideoStream, std::string> start_video_stream(
      const platform::StreamParams& params, platform::OutgoingSink sink) override;
  std::optional<platform::ModeGuard> fit_display_mode(std::optional<platform::DisplayId> display_id,
                                                      std::int64_t client_width,
                                                      std::int64_t client_height) override;
  std::unique_ptr<platform::InputInjector> new_input_injector() override;
  std::optional<std::string> read_clipboard_text() override;
  platform::SystemStatus write_clipboard_text(std::string_view text) override;
  std::optional<proto::Bytes> read_clipboard_image() override;
  void write_clipboard_image(proto::ByteView png) override;
  std::uint32_t clipboard_sequence() override;
  platform::CursorResult cursor_state(const proto::DisplayInfo& display,
                                      platform::CursorSlot& slot) override;
  platform::ConsentAnswer pairing_consent(std::string_view device_name,
                                          std::string_view confirmation_number,
                                          std::optional<std::uint32_t> requested_seconds) override;
  void tray_notification(std::string_view text) override;
  platform::SystemStatus lock_workstation() override;
  void set_keep_awake(bool keep_awake) override;
  std::filesystem::path downloads_folder() override;
  std::vector<std::string> mac_addresses() override;
  std::expected<platform::Screenshot, std::string> screenshot(
      std::optional<platform::DisplayId> display_id, std::optional<std::uint32_t> max_size) override;
  std::expected<platform::UiTree, std::string> ui_tree() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
  platform::DisplayGeometry geometry_;
};

}  // namespace pellux::host::test_support
