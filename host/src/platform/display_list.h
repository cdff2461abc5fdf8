// The display list: display ids, the DisplayInfo entries built from a walk over the
// adapters and their outputs, the two geometry tables that the same walk fills, and the
// choice of a display for a stream, a screenshot or the UI tree.
//
// A backend records what the system reports (Windows: the DXGI factory's adapters and
// outputs with EnumDisplaySettingsW's current mode; Linux: RandR providers and CRTCs) as
// RecordedAdapter values and passes them to build_display_listing; every rule about ids,
// ordinals, names and sizes is applied here, so the tests feed recorded walks.
//
// Threads: the functions are pure (the names follow the process's UI language, i18n/tr.h);
// DisplayGeometry may be shared by any number of threads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "msg/records.h"
#include "platform/display_geometry.h"

namespace pellux::host::platform {

// The refresh rate given when the current mode of an output can't be read.
inline constexpr double kDefaultRefreshRate = 60;

// adapter × 256 + output, both counted from 0 in enumeration order. Ids stay the same only
// as long as the adapter and output order does.
constexpr DisplayId display_id(std::uint32_t adapter, std::uint32_t output) {
  return adapter * 256 + output;
}

// One output as the walk met it. An output whose description can't be read is recorded as
// not attached: neither takes an ordinal or appears anywhere.
struct RecordedOutput {
  bool attached = false;
  DesktopRect rect;
  std::optional<double> refresh_rate;  // the current mode's frequency; nothing when unreadable
};

// One adapter with its outputs, in enumeration order.
struct RecordedAdapter {
  std::vector<RecordedOutput> outputs;
};

// What one walk gives: the list and the new content of both geometry tables.
struct DisplayListing {
  std::vector<proto::DisplayInfo> displays;
  std::vector<CaptureGeometryTable::Entry> capture;
  std::vector<InputGeometryTable::Entry> input;
};

// The attached outputs in enumeration order, each with its id, the name "Display {}" with
// its ordinal (1 for the first attached output, counting attached outputs only), its pixel
// size right − left × bottom − top (computed in 64 bits), the same as point size, the
// refresh rate (kDefaultRefreshRate when unreadable) and isMain when left = top = 0.
DisplayListing build_display_listing(std::span<const RecordedAdapter> adapters);

// The platform's two tables, each reference-counted so that threads can keep one.
class DisplayGeometry {
 public:
  DisplayGeometry();

  // Replaces the capture table's content, then (after its lock is released) the input
  // table's. A backend whose walk failed at the start (no DXGI factory) does not call this,
  // and both tables stay as they were.
  void publish(const DisplayListing& listing);

  const std::shared_ptr<CaptureGeometryTable>& capture() const { return capture_; }
  const std::shared_ptr<InputGeometryTable>& input() const { return input_; }

 private:
  std::shared_ptr<CaptureGeometryTable> capture_;
  std::shared_ptr<InputGeometryTable> input_;
};

// The display for a stream or a screenshot: the one whose id equals `requested` when an id
// is given and listed; otherwise the first with isMain; otherwise the first. An empty list
// gives the localised "Display not found".
std::expected<proto::DisplayInfo, std::string> choose_display(
    std::span<const proto::DisplayInfo> displays, std::optional<DisplayId> requested);

}  // namespace pellux::host::platform
