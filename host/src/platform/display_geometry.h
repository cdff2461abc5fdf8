// The two display-geometry tables of the desktop platform: where each display lies on the
// virtual desktop, and (for capture) which adapter output shows it.
//
// The capture table is read by a stream start to find the adapter and output of the chosen
// display; the input table by the injector, the cursor and the screenshot to map between
// client fractions and desktop pixels. Both are refreshed only by a display listing, which
// replaces each table's whole content under that table's own lock: a reader sees the old or
// the new set of one table, never a mix. The two tables are replaced one after the other and
// no code ever holds both locks, so a reader may briefly see the new capture table next to
// the old input table.
//
// Threads: every member of a table may be called from any thread at once. Lifetime: the
// tables are reference-counted; the platform keeps them for its whole life, and an injector
// or a pipeline may keep a reference past a session.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace pellux::host::platform {

// adapter index × 256 + output index (display_list.h).
using DisplayId = std::uint32_t;

// A display's place on the virtual desktop in desktop pixels, right and bottom exclusive.
struct DesktopRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const DesktopRect&) const = default;
};

// A capture-table entry: the rectangle and the output that shows it. On Windows the
// adapter and output are the positions in the DXGI enumeration; on Linux a RandR provider
// and CRTC play those roles.
struct CaptureGeometry {
  DesktopRect rect;
  std::uint32_t adapter = 0;
  std::uint32_t output = 0;
  bool operator==(const CaptureGeometry&) const = default;
};

template <class Geometry>
struct GeometryEntry {
  DisplayId id = 0;
  Geometry geometry{};
  bool operator==(const GeometryEntry&) const = default;
};

// One table, keyed by display id. The entries keep the order of the listing that made them,
// so "the first display of the table" (the injector's initial target) is the first display
// listed, the same on every run, rather than whatever a hash map would yield.
template <class Geometry>
class GeometryTable {
 public:
  using Entry = GeometryEntry<Geometry>;

  // Replaces the whole content under the lock.
  void replace(std::vector<Entry> entries) {
    std::lock_guard lock(mutex_);
    entries_ = std::move(entries);
  }

  std::optional<Geometry> find(DisplayId id) const {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [id](const Entry& e) { return e.id == id; });
    if (it == entries_.end()) return std::nullopt;
    return it->geometry;
  }

  std::optional<Entry> first() const {
    std::lock_guard lock(mutex_);
    if (entries_.empty()) return std::nullopt;
    return entries_.front();
  }

  // A copy of the whole content, taken under the lock.
  std::vector<Entry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // guarded by mutex_; a handful of displays, so a linear find
};

using CaptureGeometryTable = GeometryTable<CaptureGeometry>;
using InputGeometryTable = GeometryTable<DesktopRect>;

}  // namespace pellux::host::platform
