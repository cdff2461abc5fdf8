/*
 * Decides once per refresh what the countdown window shows, and computes its place and pixel
 * layout. CountdownState::refresh filters and sorts the devices, builds the label from the
 * earliest grant, and compares it with the remembered label and shown flag to report only changes.
 * The caller must carry out the returned actions, since the state already counts them as done.
 */
#include "platform/countdown.h"

#include <algorithm>

#include <fmt/format.h>

#include "i18n/tr.h"

namespace pellux::host::platform {

std::string countdown_remaining_text(std::int64_t seconds) {
  const std::int64_t s = std::max<std::int64_t>(seconds, 0);
  // 3599 s gives "59:59", while 3661 s gives "1:01:01".
  if (s < 3600) return fmt::format("{}:{:02}", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

std::string countdown_who_text(std::string_view first_name, std::size_t count,
                               i18n::UiLanguage language) {
  if (count <= 1) return i18n::tr_in(language, msg::kCountdownWhoOne, {first_name});
  return i18n::tr_in(language, msg::kCountdownWhoMany, {first_name, std::to_string(count)});
}

std::string countdown_label_text(std::string_view who, std::string_view remaining,
                                 i18n::UiLanguage language) {
  return i18n::tr_in(language, msg::kCountdownLabel, {who, remaining});
}

std::vector<TrayDevice> running_grants(const std::vector<TrayDevice>& devices, std::int64_t now) {
  std::vector<TrayDevice> grants;
  for (const TrayDevice& d : devices) {
    // A grant expiring exactly at `now` is dropped, so the time left in the label is at least 1 s;
    // the sort below also relies on expires_at being set.
    if (d.expires_at && *d.expires_at > now) grants.push_back(d);
  }
  std::stable_sort(grants.begin(), grants.end(), [](const TrayDevice& a, const TrayDevice& b) {
    return *a.expires_at < *b.expires_at;
  });
  return grants;
}

ScreenRect countdown_frame(const ScreenRect& work_area, std::int32_t width, std::int32_t height,
                           std::int32_t margin) {
  // With a work area at x 0, 1920 wide, a 380 wide window and a margin of 16, x is 1524.
  return {work_area.x + work_area.width - width - margin, work_area.y + margin, width, height};
}

CountdownActions CountdownState::refresh(const std::vector<TrayDevice>& devices, std::int64_t now) {
  CountdownActions actions;
  const std::vector<TrayDevice> grants = running_grants(devices, now);
  if (grants.empty()) {
    // label_ survives hiding, so if the same text is due next time, set_label stays empty and the
    // window must still hold it.
    actions.hide = shown_;
    shown_ = false;
    return actions;
  }
  const TrayDevice& first = grants.front();
  std::string label =
      countdown_label_text(countdown_who_text(first.name, grants.size(), language_),
                           countdown_remaining_text(*first.expires_at - now), language_);
  if (label != label_) {
    label_ = label;
    actions.set_label = std::move(label);
  }
  actions.show = !shown_;
  shown_ = true;
  return actions;
}

}  // namespace pellux::host::platform

namespace pellux::host::platform {

CountdownLayout countdown_layout(std::int32_t dpi) {
  const std::int32_t d = std::max<std::int32_t>(96, dpi);
  // Multiplying before dividing keeps the fraction: at 144 DPI, 380 becomes 570, whereas 144 / 96
  // alone would round down to 1.
  const auto px = [d](std::int32_t at96) { return at96 * d / 96; };
  CountdownLayout layout;
  layout.client_width = px(380);
  layout.client_height = px(150);
  layout.margin = d / 6;
  layout.label = {layout.margin, px(12), px(348), px(72)};
  layout.extend = {layout.margin, px(100), px(112), px(34)};
  layout.end_now = {px(136), px(100), px(96), px(34)};
  layout.my_device = {px(240), px(100), px(124), px(34)};
  return layout;
}

}  // namespace pellux::host::platform
