#include "linux/atspi_element.h"

#include <fmt/format.h>

#include <utility>

#include "common/utf8.h"
#include "platform/ui_roles.h"

namespace pellux::host::linux_desktop {
namespace {

// Accessibles hand out text in UTF-8, but nothing on the bus checks it; the tree goes out
// as JSON, which must be valid UTF-8.
std::optional<std::string> take_text(gchar* text, const GErrorSlot& error) {
  GCharPtr owned(text);
  if (error.failed() || !owned) return std::nullopt;
  return proto::utf8_lossy(owned.get());
}

}  // namespace

std::optional<std::string> accessible_name(AtspiAccessible* accessible, AtspiCallGuard& guard) {
  GErrorSlot error;
  gchar* name = guard.call([&] { return atspi_accessible_get_name(accessible, error.out()); },
                           static_cast<gchar*>(nullptr));
  return take_text(name, error);
}

AtspiElement::AtspiElement(GObjectPtr<AtspiAccessible> self, GObjectPtr<AtspiAccessible> parent,
                           int index, int sibling_count, AtspiCallGuard& guard)
    : self_(std::move(self)),
      parent_(std::move(parent)),
      index_(index),
      sibling_count_(sibling_count),
      guard_(guard) {}

std::unique_ptr<platform::UiElement> AtspiElement::child_of(AtspiAccessible* parent, int index,
                                                            int count) {
  if (index >= count) return nullptr;
  GErrorSlot error;
  GObjectPtr<AtspiAccessible> child(guard_.call(
      [&] { return atspi_accessible_get_child_at_index(parent, index, error.out()); },
      static_cast<AtspiAccessible*>(nullptr)));
  if (error.failed() || !child) return nullptr;
  return std::make_unique<AtspiElement>(std::move(child), add_ref(parent), index, count, guard_);
}

std::unique_ptr<platform::UiElement> AtspiElement::first_child() {
  GErrorSlot error;
  const gint count = guard_.call(
      [&] { return atspi_accessible_get_child_count(self_.get(), error.out()); }, gint{-1});
  if (error.failed() || count <= 0) return nullptr;
  return child_of(self_.get(), 0, count);
}

std::unique_ptr<platform::UiElement> AtspiElement::next_sibling() {
  // The parent's child count as it was when the first child was taken: children that
  // appear during the walk are not chased, and a list that shrank ends at the first index
  // that no longer answers.
  if (!parent_) return nullptr;
  return child_of(parent_.get(), index_ + 1, sibling_count_);
}

std::optional<std::string> AtspiElement::role() {
  GErrorSlot error;
  const AtspiRole role = guard_.call(
      [&] { return atspi_accessible_get_role(self_.get(), error.out()); }, ATSPI_ROLE_INVALID);
  if (error.failed() || role == ATSPI_ROLE_INVALID) return std::nullopt;
  role_ = role;
  return std::string(platform::atspi_role_name(role));
}

std::optional<std::string> AtspiElement::name() { return accessible_name(self_.get(), guard_); }

const AtspiElement::Interfaces& AtspiElement::interfaces() {
  if (interfaces_) return *interfaces_;
  // One call for all interfaces, instead of one atspi_accessible_is_* per interface.
  InterfaceNames names(guard_.call([&] { return atspi_accessible_get_interfaces(self_.get()); },
                                   static_cast<GArray*>(nullptr)));
  interfaces_ = Interfaces{.editable_text = names.contains("EditableText"),
                           .text = names.contains("Text"),
                           .value = names.contains("Value"),
                           .component = names.contains("Component")};
  return *interfaces_;
}

std::optional<std::string> AtspiElement::value() {
  // The walk reads the role first. Without a role there is no telling a password field from
  // an entry, so nothing is read.
  if (!role_ || *role_ == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
  const Interfaces& has = interfaces();
  if (has.editable_text && has.text) {
    GErrorSlot error;
    // -1: up to the end of the text.
    gchar* text = guard_.call(
        [&] { return atspi_text_get_text(ATSPI_TEXT(self_.get()), 0, -1, error.out()); },
        static_cast<gchar*>(nullptr));
    return take_text(text, error);
  }
  if (has.value) {
    GErrorSlot text_error;
    gchar* text = guard_.call(
        [&] { return atspi_value_get_text(ATSPI_VALUE(self_.get()), text_error.out()); },
        static_cast<gchar*>(nullptr));
    if (auto shown = take_text(text, text_error); shown && !shown->empty()) return shown;
    GErrorSlot error;
    const gdouble number = guard_.call(
        [&] { return atspi_value_get_current_value(ATSPI_VALUE(self_.get()), error.out()); },
        gdouble{0});
    if (error.failed() || guard_.given_up()) return std::nullopt;
    return fmt::format("{}", number);
  }
  return std::nullopt;
}

std::optional<platform::UiBounds> AtspiElement::bounds() {
  if (!interfaces().component) return std::nullopt;
  GErrorSlot error;
  std::unique_ptr<AtspiRect, GFree> rect(guard_.call(
      [&] {
        return atspi_component_get_extents(ATSPI_COMPONENT(self_.get()), ATSPI_COORD_TYPE_SCREEN,
                                           error.out());
      },
      static_cast<AtspiRect*>(nullptr)));
  if (error.failed() || !rect) return std::nullopt;
  return platform::UiBounds{double(rect->x), double(rect->y), double(rect->width),
                            double(rect->height)};
}

}  // namespace pellux::host::linux_desktop
