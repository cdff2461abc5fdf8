// One AT-SPI 2 accessible as an element of the UI-tree walk (platform/ui_tree_walk.h): its
// role (AtspiRole through the table of platform/ui_roles.h), name, value and screen extents,
// and its children in index order.
//
// What stands for UI Automation's value pattern: the whole text of an element that offers
// EditableText (entries, editable text views, spin buttons), else the text form of a Value
// (a slider's "50 %"), else its number. A password field (role password text) never gives
// its value, as UI Automation withholds a password edit's value.
//
// An application that stops answering must not cost a whole walk's worth of time-outs: an
// AtspiCallGuard, shared by all elements of one walk, counts a call that ran for its whole
// time-out as the application hanging, and from then on every element answers "nothing"
// at once. libatspi has the same rule, but applies it only while its own main loop runs.
//
// Threads: only the "vc-atspi" thread (atspi_ui_tree.h) creates and uses these. Lifetime:
// each element owns its references; the guard must outlive the elements of its walk.
#pragma once

#include <atspi/atspi.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "linux/atspi_handles.h"
#include "platform/ui_tree_walk.h"

namespace pellux::host::linux_desktop {

class AtspiCallGuard {
 public:
  explicit AtspiCallGuard(std::chrono::milliseconds call_timeout) : timeout_(call_timeout) {}

  // True once a call of this guard used up its time-out: the application is not answering.
  bool given_up() const { return given_up_; }

  // Runs one libatspi call (unless the guard has given up; then returns `fallback`).
  template <class F, class R>
  R call(F&& f, R fallback) {
    if (given_up_) return fallback;
    const auto start = std::chrono::steady_clock::now();
    R result = f();
    // A call that timed out returns no sooner than its time-out; allow for clock rounding.
    if (std::chrono::steady_clock::now() - start >= timeout_ * 9 / 10) given_up_ = true;
    return result;
  }

 private:
  std::chrono::milliseconds timeout_;
  bool given_up_ = false;
};

class AtspiElement final : public platform::UiElement {
 public:
  // `parent` and `index` place the element among its siblings (no parent: a walk's root,
  // which has no siblings); `sibling_count` is the parent's child count.
  AtspiElement(GObjectPtr<AtspiAccessible> self, GObjectPtr<AtspiAccessible> parent, int index,
               int sibling_count, AtspiCallGuard& guard);

  std::unique_ptr<platform::UiElement> first_child() override;
  std::unique_ptr<platform::UiElement> next_sibling() override;
  std::optional<std::string> role() override;
  std::optional<std::string> name() override;
  std::optional<std::string> value() override;
  std::optional<platform::UiBounds> bounds() override;

 private:
  struct Interfaces {
    bool editable_text = false;
    bool text = false;
    bool value = false;
    bool component = false;
  };
  const Interfaces& interfaces();
  std::unique_ptr<platform::UiElement> child_of(AtspiAccessible* parent, int index, int count);

  GObjectPtr<AtspiAccessible> self_;
  GObjectPtr<AtspiAccessible> parent_;
  int index_;
  int sibling_count_;
  AtspiCallGuard& guard_;
  std::optional<AtspiRole> role_;
  std::optional<Interfaces> interfaces_;
};

// The accessible's name as valid UTF-8; nothing on failure.
std::optional<std::string> accessible_name(AtspiAccessible* accessible, AtspiCallGuard& guard);

}  // namespace pellux::host::linux_desktop
