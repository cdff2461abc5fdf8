#include "platform/display_list.h"

#include <algorithm>
#include <string>

#include "i18n/tr.h"

namespace pellux::host::platform {

DisplayListing build_display_listing(std::span<const RecordedAdapter> adapters) {
  DisplayListing listing;
  std::uint32_t ordinal = 0;
  for (std::uint32_t a = 0; a < adapters.size(); ++a) {
    const auto& outputs = adapters[a].outputs;
    for (std::uint32_t o = 0; o < outputs.size(); ++o) {
      const RecordedOutput& out = outputs[o];
      if (!out.attached) continue;
      ++ordinal;
      const DisplayId id = display_id(a, o);
      // Widened before subtracting: two 32-bit coordinates far apart overflow 32 bits.
      const std::int64_t width = std::int64_t{out.rect.right} - out.rect.left;
      const std::int64_t height = std::int64_t{out.rect.bottom} - out.rect.top;
      proto::DisplayInfo info;
      info.id = id;
      info.name = i18n::tr(msg::kDisplayName, {std::to_string(ordinal)});
      info.pixel_width = width;
      info.pixel_height = height;
      info.point_width = static_cast<double>(width);  // no DPI scaling
      info.point_height = static_cast<double>(height);
      info.refresh_rate = out.refresh_rate.value_or(kDefaultRefreshRate);
      info.is_main = out.rect.left == 0 && out.rect.top == 0;
      listing.displays.push_back(std::move(info));
      listing.capture.push_back({id, {out.rect, a, o}});
      listing.input.push_back({id, out.rect});
    }
  }
  return listing;
}

DisplayGeometry::DisplayGeometry()
    : capture_(std::make_shared<CaptureGeometryTable>()),
      input_(std::make_shared<InputGeometryTable>()) {}

void DisplayGeometry::publish(const DisplayListing& listing) {
  capture_->replace(listing.capture);
  input_->replace(listing.input);
}

std::expected<proto::DisplayInfo, std::string> choose_display(
    std::span<const proto::DisplayInfo> displays, std::optional<DisplayId> requested) {
  if (displays.empty()) return std::unexpected(i18n::tr(msg::kDisplayNotFound));
  if (requested) {
    auto it = std::find_if(displays.begin(), displays.end(),
                           [&](const proto::DisplayInfo& d) { return d.id == *requested; });
    if (it != displays.end()) return *it;
  }
  auto main = std::find_if(displays.begin(), displays.end(),
                           [](const proto::DisplayInfo& d) { return d.is_main; });
  return main != displays.end() ? *main : displays.front();
}

}  // namespace pellux::host::platform
