/*
 * Turns remote input events into Windows SendInput calls. inject() sends each event to the
 * handle() overload for its type, which converts it through the platform helpers into INPUT
 * records and passes them to send(). Buttons and keys are also noted in pressed_, so release_all()
 * can let go of whatever is still held. Text takes its own path, with ForegroundIme closing an
 * open IME for the typing and reopening it afterwards.
 */
#include "win/input/send_input.h"

#include <windows.h>
#include <imm.h>

#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "log/log.h"
#include "platform/input_ime.h"
#include "platform/input_keys.h"
#include "platform/input_pointer.h"
#include "platform/input_pressed.h"
#include "platform/input_text.h"

namespace pellux::host::win {
namespace {

// WM_IME_CONTROL's sub-commands (imm.h of the Windows SDK; absent from some mingw-w64 headers).
constexpr WPARAM kImcGetOpenStatus = 0x0005;
// The message's last parameter gives the state: 0 closes the IME, 1 opens it.
constexpr WPARAM kImcSetOpenStatus = 0x0006;
// close_if_open() sends up to two messages, so a slow window can hold up the caller for about 400
// ms, and reopen() for 200 ms more.
constexpr UINT kImeTimeoutMs = 200;

INPUT mouse_input(const platform::MouseRecord& r) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = r.dx;
  in.mi.dy = r.dy;
  // The cast keeps the bits of a negative wheel amount: -120 becomes 0xFFFFFF88, the form
  // SendInput takes.
  in.mi.mouseData = static_cast<DWORD>(r.mouse_data);
  in.mi.dwFlags = r.flags;
  return in;
}

// The virtual key stays 0 for typed text; key() passes a real one.
INPUT keyboard_input(const platform::KeyboardRecord& r, WORD vk = 0) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = r.scan;
  in.ki.dwFlags = r.flags;
  return in;
}

// All records go out in one SendInput call, so other input cannot come between them.
void send(std::vector<INPUT>& inputs) {
  if (inputs.empty()) return;
  ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

platform::VirtualScreen virtual_screen() {
  // Read anew for each absolute move, so a change of monitors counts from the next move on.
  return {::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
          ::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

// The foreground thread's IME window, asked and told through WM_IME_CONTROL with a 200 ms
// time-out each; one that does not answer counts as closed.
class ForegroundIme final : public platform::TextIme {
 public:
  // Returns true only if the IME was reported open and has been told to close; reopen() is meant
  // for that case alone, as it uses the window stored here.
  bool close_if_open() override {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    // Thread 0 means the foreground thread.
    if (!::GetGUIThreadInfo(0, &info)) return false;
    HWND target = info.hwndFocus != nullptr ? info.hwndFocus : info.hwndActive;
    if (target == nullptr) return false;
    ime_ = ::ImmGetDefaultIMEWnd(target);
    if (ime_ == nullptr) return false;
    DWORD_PTR open = 0;
    if (!::SendMessageTimeoutW(ime_, WM_IME_CONTROL, kImcGetOpenStatus, 0, SMTO_ABORTIFHUNG,
                               kImeTimeoutMs, &open) ||
        open == 0) {
      return false;
    }
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(ime_, WM_IME_CONTROL, kImcSetOpenStatus, 0, SMTO_ABORTIFHUNG,
                          kImeTimeoutMs, &ignored);
    return true;
  }
  void reopen() override {
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(ime_, WM_IME_CONTROL, kImcSetOpenStatus, 1, SMTO_ABORTIFHUNG,
                          kImeTimeoutMs, &ignored);
  }

 private:
  HWND ime_ = nullptr;
};

class SendInputInjector final : public platform::InputInjector {
 public:
  explicit SendInputInjector(std::shared_ptr<platform::InputGeometryTable> input)
      : input_(std::move(input)) {
    // With an empty table the target stays a zero rectangle until set_target_display finds a
    // display.
    if (auto first = input_->first()) target_ = first->geometry;
  }

  void set_target_display(const proto::DisplayInfo& display) override {
    // An id the table does not know leaves the former target in place.
    if (auto rect = input_->find(static_cast<platform::DisplayId>(display.id))) target_ = *rect;
  }

  void inject(const platform::InjectorEvent& event) override {
    // The overload is picked at compile time, so a new event type does not build until it has a
    // handle() of its own.
    std::visit([this](const auto& e) { handle(e); }, event);
  }

  void release_all() override {
    // Fetched before the loops, because button() and key() change pressed_ as they run.
    const auto releases = pressed_.releases();
    for (auto b : releases.buttons) button(b, false);
    for (auto k : releases.keys) key(k, false);
  }

 private:
  void handle(const proto::input::MoveTo& e) {
    std::vector<INPUT> in{
        mouse_input(platform::move_to_record(target_, virtual_screen(), e.x, e.y))};
    send(in);
  }
  void handle(const proto::input::MoveBy& e) {
    std::vector<INPUT> in{mouse_input(platform::move_by_record(e.dx, e.dy))};
    send(in);
  }
  void handle(const proto::input::Button& e) { button(platform::mouse_button(e.button), e.down); }
  void handle(const proto::input::Scroll& e) {
    std::vector<INPUT> in;
    for (const auto& r : platform::wheel_records(scroll_.add(e.dx, e.dy)))
      in.push_back(mouse_input(r));
    send(in);
  }
  void handle(const proto::input::Key& e) { key(e.hid, e.down); }
  void handle(const proto::input::Text& e) {
    ForegroundIme ime;
    platform::TextSendPorts ports;
    ports.send = [](const std::vector<platform::KeyboardRecord>& records) {
      std::vector<INPUT> in;
      in.reserve(records.size());
      for (const auto& r : records) in.push_back(keyboard_input(r));
      send(in);
    };
    ports.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    bool cut = false;
    const std::u16string units = platform::typed_units(e.text, cut);
    if (cut && !told_cut_) {
      log(fmt::format("input: a text was cut to its first {} characters",
                      platform::kMaxTypedCharacters));
      told_cut_ = true;
    }
    platform::send_text(units, ime, ports);
  }
  // Has no effect here, but std::visit needs the overload.
  void handle(const proto::input::Magnify&) {}
  void handle(const proto::input::ReleaseAll&) { release_all(); }

  void button(platform::MouseButton b, bool down) {
    pressed_.set_button(b, down);
    platform::MouseRecord r;
    r.flags = platform::button_flags(b, down);
    std::vector<INPUT> in{mouse_input(r)};
    send(in);
  }

  void key(std::uint16_t usage, bool down) {
    const auto scan = platform::scan_code(usage);
    // A usage without a scan code is dropped before it reaches pressed_, so release_all() has no
    // such key to release.
    if (!scan) return;
    pressed_.set_key(usage, down);
    platform::KeyboardRecord r;
    r.scan = scan->code;
    r.flags = platform::kKeyScanCode | (scan->extended ? platform::kKeyExtended : 0u) |
              (down ? 0u : platform::kKeyUp);
    // Extended keys need the 0xE0 prefix to get the right virtual key: scan code 0x1D alone is the
    // left Ctrl, 0xE01D the right one.
    const UINT with_prefix = scan->code | (scan->extended ? 0xE000u : 0u);
    const WORD vk = static_cast<WORD>(::MapVirtualKeyW(with_prefix, MAPVK_VSC_TO_VK_EX));
    std::vector<INPUT> in{keyboard_input(r, vk)};
    send(in);
  }

  std::shared_ptr<platform::InputGeometryTable> input_;
  platform::DesktopRect target_{};
  platform::PressedInput pressed_;
  platform::ScrollAccumulator scroll_;
  bool told_cut_ = false;  // the cut is logged once per injector
};

}  // namespace

std::unique_ptr<platform::InputInjector> make_send_input_injector(
    std::shared_ptr<platform::InputGeometryTable> input) {
  return std::make_unique<SendInputInjector>(std::move(input));
}

}  // namespace pellux::host::win
