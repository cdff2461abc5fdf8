#include "platform/ui_tree_walk.h"

#include <utility>

#include "i18n/tr.h"
#include "platform/display_list.h"
#include "platform/ui_roles.h"

namespace pellux::host::platform {
namespace {

class Walk {
 public:
  Walk(DesktopPoint origin, const UiClock& clock)
      : origin_(origin), clock_(clock), start_(clock()) {}

  proto::UiNode build(UiElement& element, int depth) {
    ++count_;
    proto::UiNode node = read(element);
    if (depth >= kUiTreeMaxDepth || count_ >= kUiTreeMaxNodes) return node;
    // The budget is checked before each look-up rather than after it: a child found after
    // the 4 s would not be added anyway, and on a slow application the look-up itself is
    // the expensive part.
    if (over_budget()) return node;
    for (std::unique_ptr<UiElement> child = element.first_child(); child;) {
      node.children.push_back(build(*child, depth + 1));
      if (count_ >= kUiTreeMaxNodes || over_budget()) break;
      child = child->next_sibling();
    }
    return node;
  }

 private:
  proto::UiNode read(UiElement& element) const {
    proto::UiNode node;
    node.role = element.role().value_or(std::string(kUnknownRole));
    if (auto name = element.name(); name && !name->empty()) node.title = std::move(*name);
    if (auto value = element.value(); value && !value->empty()) node.value = std::move(*value);
    if (auto b = element.bounds(); b && b->width >= 1 && b->height >= 1) {
      node.frame = std::array<double, 4>{b->x - origin_.x, b->y - origin_.y, b->width, b->height};
    }
    return node;
  }

  bool over_budget() const { return clock_() - start_ > kUiTreeBudget; }

  const DesktopPoint origin_;
  const UiClock& clock_;
  const std::chrono::steady_clock::time_point start_;
  std::size_t count_ = 0;
};

}  // namespace

std::expected<DesktopPoint, std::string> main_display_origin(
    std::span<const proto::DisplayInfo> displays, const InputGeometryTable& input) {
  auto display = choose_display(displays, std::nullopt);
  if (!display) return std::unexpected(display.error());
  const std::optional<DesktopRect> rect = input.find(display->id);
  if (!rect) return std::unexpected(i18n::tr(msg::kDisplayNotFound));
  return DesktopPoint{rect->left, rect->top};
}

proto::UiNode walk_ui_tree(UiElement& root, DesktopPoint origin, const UiClock& clock) {
  return Walk(origin, clock).build(root, 0);
}

}  // namespace pellux::host::platform
