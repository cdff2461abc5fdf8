#include "win/display/displays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "i18n/tr.h"
#include "platform/display_frequency.h"
#include "win/display/win_error.h"

namespace pellux::host::win {
namespace {

DXGI_OUTPUT_DESC output_desc(const wchar_t* name, RECT rect, bool attached) {
  DXGI_OUTPUT_DESC desc{};
  std::wcsncpy(desc.DeviceName, name, 31);
  desc.DesktopCoordinates = rect;
  desc.AttachedToDesktop = attached ? TRUE : FALSE;
  return desc;
}

DEVMODEW mode(DWORD width, DWORD height, DWORD bits, DWORD hz) {
  DEVMODEW m{};
  m.dmSize = sizeof(m);
  m.dmPelsWidth = width;
  m.dmPelsHeight = height;
  m.dmBitsPerPel = bits;
  m.dmDisplayFrequency = hz;
  return m;
}

std::string display_name(int ordinal) {
  return i18n::tr(msg::kDisplayName, {std::to_string(ordinal)});
}

// A recorded walk of a PC with two adapters: the first has its main 1440p display at
// 144 Hz and a second output that is not attached; the second adapter drives a display to
// the right whose driver reports the "default" frequency 0, and an output whose description
// could not be read.
TEST(WinDisplays, RecordedTwoAdapterWalk) {
  const DXGI_OUTPUT_DESC main = output_desc(L"\\\\.\\DISPLAY1", {0, 0, 2560, 1440}, true);
  const DXGI_OUTPUT_DESC detached = output_desc(L"\\\\.\\DISPLAY2", {0, 0, 0, 0}, false);
  const DXGI_OUTPUT_DESC right = output_desc(L"\\\\.\\DISPLAY3", {2560, 0, 4480, 1200}, true);
  const DEVMODEW main_mode = mode(2560, 1440, 32, 144);
  const DEVMODEW default_rate = mode(1920, 1200, 32, 0);

  std::vector<platform::RecordedAdapter> adapters(2);
  adapters[0].outputs = {record_output(&main, &main_mode), record_output(&detached, nullptr)};
  adapters[1].outputs = {record_output(&right, &default_rate), record_output(nullptr, nullptr)};
  const platform::DisplayListing listing = platform::build_display_listing(adapters);

  ASSERT_EQ(listing.displays.size(), 2U);
  const proto::DisplayInfo& first = listing.displays[0];
  EXPECT_EQ(first.id, 0U);
  EXPECT_EQ(first.name, display_name(1));
  EXPECT_EQ(first.pixel_width, 2560);
  EXPECT_EQ(first.pixel_height, 1440);
  EXPECT_EQ(first.refresh_rate, 144.0);
  EXPECT_TRUE(first.is_main);
  const proto::DisplayInfo& second = listing.displays[1];
  EXPECT_EQ(second.id, 256U) << "adapter 1, output 0";
  EXPECT_EQ(second.name, display_name(2)) << "the detached output takes no ordinal";
  EXPECT_EQ(second.pixel_width, 1920);
  EXPECT_EQ(second.refresh_rate, 60.0) << "0 Hz is the hardware default, not a rate";
  EXPECT_FALSE(second.is_main);
  ASSERT_EQ(listing.capture.size(), 2U);
  EXPECT_EQ(listing.capture[1].geometry.adapter, 1U);
  EXPECT_EQ(listing.capture[1].geometry.output, 0U);
  EXPECT_EQ(listing.capture[1].geometry.rect, (platform::DesktopRect{2560, 0, 4480, 1200}));
}

TEST(WinDisplays, RecordedModeFieldsReachTheFit) {
  // A 2560x1440 panel at 60 Hz with its usual list; the fit for a 1180x820 client picks from
  // the 32-bit 60-Hz modes only.
  const DEVMODEW current = mode(2560, 1440, 32, 60);
  const std::vector<DEVMODEW> listed = {mode(1024, 768, 32, 60),  mode(1280, 800, 32, 60),
                                        mode(1440, 1000, 32, 75), mode(1600, 1100, 16, 60),
                                        mode(1680, 1050, 32, 60), mode(1920, 1080, 32, 60),
                                        mode(2560, 1440, 32, 60)};
  std::vector<platform::DisplayMode> modes;
  for (const DEVMODEW& m : listed) modes.push_back(display_mode_of(m));
  const auto chosen = platform::choose_fit_mode(1180, 820, display_mode_of(current), modes);
  ASSERT_TRUE(chosen.has_value());
  // T = 1475, A = 1.439: 1024x768 scores 0.306 + 4 × 0.106 = 0.73, 1280x800 0.78,
  // 1680x1050 0.78. The 75-Hz 1440x1000 (0.02) and the 16-bit 1600x1100 would score lower,
  // but they are not candidates.
  EXPECT_EQ(*chosen, display_mode_of(listed[0]));
}

TEST(WinDisplays, HresultTextCarriesTheCode) {
  EXPECT_NE(hresult_text(E_NOTIMPL).find("(0x80004001)"), std::string::npos);
  EXPECT_NE(hresult_text(static_cast<long>(0x887A0027)).find("0x887A0027"), std::string::npos);
}

// What Wine's DXGI reports on the test's X server, read back through list_displays.
TEST(WinDisplays, ListsWhatDxgiReports) {
  platform::DisplayGeometry geometry;
  const std::vector<proto::DisplayInfo> displays = list_displays(geometry);
  if (displays.empty()) GTEST_SKIP() << "no DXGI output (no X server for Wine?)";
  const proto::DisplayInfo& main = displays.front();
  EXPECT_EQ(main.id, 0U);
  EXPECT_EQ(main.name, display_name(1));
  EXPECT_TRUE(main.is_main);
  EXPECT_EQ(main.pixel_width, ::GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(main.pixel_height, ::GetSystemMetrics(SM_CYSCREEN));
  EXPECT_EQ(main.point_width, static_cast<double>(main.pixel_width));

  auto walk = walk_dxgi_outputs();
  ASSERT_TRUE(walk.has_value());
  ASSERT_FALSE(walk->outputs.empty());
  const auto current = current_display_mode(walk->outputs.front().device_name);
  const double expected_rate =
      current ? platform::refresh_rate_from_frequency(current->dmDisplayFrequency).value_or(60)
              : 60;
  EXPECT_EQ(main.refresh_rate, expected_rate);

  const auto adapters = walk_dxgi_adapters();
  ASSERT_TRUE(adapters.has_value());
  EXPECT_EQ(platform::build_display_listing(*adapters).displays, displays)
      << "the platform's walk hook gives the same list";

  const auto entry = geometry.capture()->find(0);
  ASSERT_TRUE(entry.has_value()) << "the listing fills the capture table";
  EXPECT_EQ(entry->adapter, 0U);
  EXPECT_EQ(entry->output, 0U);
  EXPECT_EQ(entry->rect.right - entry->rect.left, ::GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(geometry.input()->find(0), std::optional<platform::DesktopRect>(entry->rect));
}

// Wine lists only the current size (at three depths), so the best mode for any client is
// the current one and nothing changes; on a PC a fit test would change the real screen.
TEST(WinDisplays, FitLeavesTheModeWhenNothingBetterIsListed) {
  auto walk = walk_dxgi_outputs();
  if (!walk || walk->outputs.empty()) GTEST_SKIP() << "no DXGI output";
  const std::wstring& name = walk->outputs.front().device_name;
  const auto before = current_display_mode(name);
  ASSERT_TRUE(before.has_value());
  const std::vector<DEVMODEW> modes = enumerate_display_modes(name);
  ASSERT_FALSE(modes.empty());
  const bool only_current_size = std::all_of(modes.begin(), modes.end(), [&](const DEVMODEW& m) {
    return m.dmPelsWidth == before->dmPelsWidth && m.dmPelsHeight == before->dmPelsHeight;
  });
  if (!only_current_size) GTEST_SKIP() << "this system lists other sizes; not changing them";

  EXPECT_FALSE(fit_display_mode(std::nullopt, 1180, 820).has_value());
  EXPECT_FALSE(fit_display_mode(0, 319, 820).has_value()) << "below 320 wide";
  EXPECT_FALSE(fit_display_mode(0x7FFF, 1180, 820).has_value()) << "an id that is not listed";
  const auto after = current_display_mode(name);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(display_mode_of(*after), display_mode_of(*before));
}

}  // namespace
}  // namespace pellux::host::win
