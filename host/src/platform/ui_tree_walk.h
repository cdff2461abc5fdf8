// The walk that turns a window's accessibility elements into the automation channel's UI
// tree, with its limits: at most 1200 nodes, none deeper than 14 levels below the root, and
// no further child once 4 s have passed since the walk began.
//
// The elements come from a UiElement source that each backend implements over its own
// accessibility API (UI Automation on Windows, AT-SPI 2 on Linux). Every read of an element
// may fail: a failed read leaves its field at the default (role "Element", no title, value
// or frame), and a failed child or sibling look-up ends that list. The walk itself never
// fails. Time comes from an injected clock, so a test runs the budget with a fake one.
//
// The order is depth first in the source's child order: a node's whole subtree is built
// before its next sibling is looked up, so the 1200 nodes of a large window are its first
// 1200 elements in reading order, not a shallow band of it.
//
// Threads: a walk runs on the calling thread and calls the source only from there. The
// source and its elements must stay valid for the call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "msg/records.h"
#include "platform/display_geometry.h"

namespace pellux::host::platform {

inline constexpr std::size_t kUiTreeMaxNodes = 1200;
// A node at this depth below the root (the root is depth 0) gets no children.
inline constexpr int kUiTreeMaxDepth = 14;
inline constexpr std::chrono::milliseconds kUiTreeBudget{4000};

// A point of the virtual desktop in desktop pixels (the main display's top-left corner).
struct DesktopPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const DesktopPoint&) const = default;
};

// An element's bounding rectangle in desktop pixels, as the accessibility API reports it.
struct UiBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// One accessibility element. Each object owns its reference to the element (releasing it
// when destroyed), so a walk holds at most one element per level plus the one it reads.
class UiElement {
 public:
  virtual ~UiElement() = default;
  // The first child, or nothing when there is none or the look-up failed.
  virtual std::unique_ptr<UiElement> first_child() = 0;
  // The next element of the same parent, or nothing at the end or on failure.
  virtual std::unique_ptr<UiElement> next_sibling() = 0;
  // The control-type name (ui_roles.h); nothing when it can't be read.
  virtual std::optional<std::string> role() = 0;
  virtual std::optional<std::string> name() = 0;
  // The value-pattern value (the text of an edit field…); nothing when there is none.
  virtual std::optional<std::string> value() = 0;
  // The bounding rectangle on the desktop; nothing when it can't be read.
  virtual std::optional<UiBounds> bounds() = 0;
};

using UiClock = std::function<std::chrono::steady_clock::time_point()>;

// Where the frames are measured from: the top-left corner of the main display (the first
// with isMain, else the first) as the input table has it. No displays, or a display the
// table does not know, gives the localised "Display not found".
std::expected<DesktopPoint, std::string> main_display_origin(
    std::span<const proto::DisplayInfo> displays, const InputGeometryTable& input);

// The tree below (and including) `root`. Frames are made relative to `origin`, the main
// display's top-left corner; a rectangle narrower or lower than 1 gives no frame.
proto::UiNode walk_ui_tree(UiElement& root, DesktopPoint origin, const UiClock& clock);

}  // namespace pellux::host::platform
