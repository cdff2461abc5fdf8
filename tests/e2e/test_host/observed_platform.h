// The test host's DesktopPlatform: the tests' FakePlatform, plus a look at each session's
// send queue from outside.
//
// A session creates its input injector and starts its streams on its own connection thread
// (session_loop.h), so the injector handed out on a thread marks the session that thread
// serves, and a stream started on the same thread belongs to it. The platform keeps a copy of
// that stream's outgoing sink (the connection's FrameSender) for as long as the session
// lives, which lets the control channel read the writer's queued-byte counter of every live
// streaming session. The copy is dropped when the session drops its injector at its end, so
// the writer is not kept alive past its session.
//
// Threads: every operation may be called from any thread, as the platform's contract says.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "support/fake_platform.h"

namespace pellux::e2e {

struct SinkReport {
  std::size_t sinks = 0;          // live sessions that started a stream
  std::uint64_t queued_total = 0;  // bytes queued in all of their writers
  std::uint64_t queued_max = 0;    // in the fullest one
};

class ObservedPlatform final : public host::platform::DesktopPlatform {
 public:
  explicit ObservedPlatform(std::shared_ptr<host::test_support::FakePlatform> fake);

  host::test_support::FakePlatform& fake() { return *fake_; }
  SinkReport sinks() const;

  std::string os_name() override { return fake_->os_name(); }
  std::string computer_name() override { return fake_->computer_name(); }
  std::vector<proto::DisplayInfo> list_displays() override { return fake_->list_displays(); }
  std::expected<host::platform::VideoStream, std::string> start_video_stream(
      const host::platform::StreamParams& params, host::platform::OutgoingSink sink) override;
  std::optional<host::platform::ModeGuard> fit_display_mode(
      std::optional<host::platform::DisplayId> display_id, std::int64_t client_width,
      std::int64_t client_height) override {
    return fake_->fit_display_mode(display_id, client_width, client_height);
  }
  std::unique_ptr<host::platform::InputInjector> new_input_injector() override;
  std::optional<std::string> read_clipboard_text() override { return fake_->read_clipboard_text(); }
  host::platform::SystemStatus write_clipboard_text(std::string_view text) override {
    return fake_->write_clipboard_text(text);
  }
  std::optional<proto::Bytes> read_clipboard_image() override { return fake_->read_clipboard_image(); }
  void write_clipboard_image(proto::ByteView png) override { fake_->write_clipboard_image(png); }
  std::uint32_t clipboard_sequence() override { return fake_->clipboard_sequence(); }
  host::platform::CursorResult cursor_state(const proto::DisplayInfo& display,
                                            host::platform::CursorSlot& slot) override {
    return fake_->cursor_state(display, slot);
  }
  host::platform::ConsentAnswer pairing_consent(
      std::string_view device_name, std::string_view confirmation_number,
      std::optional<std::uint32_t> requested_seconds) override {
    return fake_->pairing_consent(device_name, confirmation_number, requested_seconds);
  }
  void tray_notification(std::string_view text) override { fake_->tray_notification(text); }
  host::platform::SystemStatus lock_workstation() override { return fake_->lock_workstation(); }
  void set_keep_awake(bool keep_awake) override { fake_->set_keep_awake(keep_awake); }
  std::filesystem::path downloads_folder() override { return fake_->downloads_folder(); }
  std::vector<std::string> mac_addresses() override { return fake_->mac_addresses(); }
  std::expected<host::platform::Screenshot, std::string> screenshot(
      std::optional<host::platform::DisplayId> display_id,
      std::optional<std::uint32_t> max_size) override {
    return fake_->screenshot(display_id, max_size);
  }
  std::expected<host::platform::UiTree, std::string> ui_tree() override { return fake_->ui_tree(); }

  // One live session as the platform sees it; shared with the session's injector.
  struct SessionProbe {
    std::mutex mutex;
    std::optional<host::platform::OutgoingSink> sink;  // guarded by mutex
  };

 private:
  std::shared_ptr<host::test_support::FakePlatform> fake_;
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<SessionProbe>> probes_;  // guarded by mutex_
};

}  // namespace pellux::e2e
