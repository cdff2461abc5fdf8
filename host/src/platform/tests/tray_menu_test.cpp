/*
 * Checks the tray menu as plain data: build_tray_menu turns a snapshot and a language into entries
 * with text, command and flags, and device_for_command leads from a device's command back to the
 * device. The first test fixes the whole order, and the others pick entries by index, with the
 * device submenu at 9. An entry added or moved shifts those indices, which then have to follow in
 * each of these tests.
 */
#include "platform/tray_menu.h"

#include <gtest/gtest.h>

namespace pellux::host::platform {
namespace {

using i18n::UiLanguage;

TraySnapshot snapshot_with(std::vector<TrayDevice> devices) {
  TraySnapshot s;
  s.host_id = "1234 5678 9012";
  s.lan_address = "192.168.1.20";
  s.port = 47800;
  s.pairing_enabled = true;
  s.autostart = false;
  s.receive_files = true;
  s.upnp_consented = false;
  s.firewall_current = true;
  s.devices = std::move(devices);
  return s;
}

TEST(TrayMenu, EntriesComeInTheirOrderWithIdsTextsAndFlags) {
  const auto menu = build_tray_menu(
      snapshot_with({{"aa", "Anna’s iPhone", std::nullopt}, {"bb", "Helper", 1'700'000'000}}),
      UiLanguage::English);
  struct Row {
    std::string text;
    int command;
    std::uint32_t flags;
  };
  // The command numbers do not follow the order of the entries: 19 stands between 12 and 17. They
  // are what run_tray_command acts on, so an entry can move but must keep its number.
  const std::vector<Row> expected = {
      {"Host ID  1234 5678 9012", 0, menu_flag::kGrayed},
      {"Local network  192.168.1.20:47800", 0, menu_flag::kGrayed},
      {"", 0, menu_flag::kSeparator},
      {"Copy Host ID", 10, 0},
      {"Allow new devices to request pairing", 11, menu_flag::kChecked},
      {"Start automatically at login", 12, 0},
      {"Allow receiving files", 19, menu_flag::kChecked},
      {"Allow direct connections from the internet (UPnP)", 17, 0},
      {"Allow direct connections on the same network (firewall)", 16, menu_flag::kChecked},
      {"Paired devices", 0, menu_flag::kPopup},
      {"Remove all paired devices", 13, 0},
      {"Open settings and log folder", 14, 0},
      {"", 0, menu_flag::kSeparator},
      {"Quit Pellux Remote", 15, 0},
  };
  ASSERT_EQ(menu.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(menu[i].text, expected[i].text);
    EXPECT_EQ(menu[i].command, expected[i].command);
    EXPECT_EQ(menu[i].flags, expected[i].flags);
    if (i != 9) {
      EXPECT_TRUE(menu[i].submenu.empty());
    }
  }
  const auto& devices = menu[9].submenu;
  ASSERT_EQ(devices.size(), 2u);
  // The command is 100 plus the device's position. A time limit changes only the text.
  EXPECT_EQ(devices[0], (MenuEntry{"Remove “Anna’s iPhone”", 100, 0, {}}));
  EXPECT_EQ(devices[1], (MenuEntry{"Remove “Helper” (time-limited)", 101, 0, {}}));
}

TEST(TrayMenu, ChecksFollowTheSnapshot) {
  TraySnapshot s = snapshot_with({});
  // All five switches are the opposite of what snapshot_with sets, so together with the first test
  // each entry is seen both checked and unchecked. Indices 4 to 8 are pairing, autostart,
  // receiving files, UPnP and firewall.
  s.pairing_enabled = false;
  s.autostart = true;
  s.receive_files = false;
  s.upnp_consented = true;
  s.firewall_current = false;
  const auto menu = build_tray_menu(s, UiLanguage::English);
  EXPECT_FALSE(menu[4].checked());
  EXPECT_TRUE(menu[5].checked());
  EXPECT_FALSE(menu[6].checked());
  EXPECT_TRUE(menu[7].checked());
  EXPECT_FALSE(menu[8].checked());
}

TEST(TrayMenu, NoPairedDevicesIsOneGrayedEntry) {
  const auto menu = build_tray_menu(snapshot_with({}), UiLanguage::English);
  ASSERT_EQ(menu[9].submenu.size(), 1u);
  // The placeholder has command 0, which does nothing, so the submenu is never empty and nothing
  // can be removed through it.
  EXPECT_EQ(menu[9].submenu[0], (MenuEntry{"(No paired devices)", 0, menu_flag::kGrayed, {}}));
}

TEST(TrayMenu, FiftyOneDevicesListTheFirstFifty) {
  std::vector<TrayDevice> devices;
  for (int i = 0; i < 51; ++i) devices.push_back({"id" + std::to_string(i), "d" + std::to_string(i), {}});
  const auto menu = build_tray_menu(snapshot_with(devices), UiLanguage::English);
  const auto& listed = menu[9].submenu;
  // Fifty entries use the commands 100 to 149. The last is d49, as counting starts at 0, and d50
  // is left out.
  ASSERT_EQ(listed.size(), 50u);
  EXPECT_EQ(listed.front().command, 100);
  EXPECT_EQ(listed.back().command, 149);
  EXPECT_EQ(listed.back().text, "Remove “d49”");

  EXPECT_EQ(device_for_command(devices, 149)->client_id, "id49");
  EXPECT_FALSE(device_for_command(devices, 150));  // the 51st was never in the menu
  // Commands below 100 belong to other entries: 99 must not turn into position -1.
  EXPECT_FALSE(device_for_command(devices, 99));
  EXPECT_FALSE(device_for_command(devices, 0));
  EXPECT_FALSE(device_for_command({}, 100));
}

TEST(TrayMenu, TextsComeInTheUserInterfaceLanguage) {
  const auto menu = build_tray_menu(snapshot_with({}), UiLanguage::ZhHant);
  // The language changes the texts but not the positions: the host ID stays at 0 and Quit at 13,
  // and the ID itself is shown unchanged.
  EXPECT_EQ(menu[0].text, "主機 ID  1234 5678 9012");
  EXPECT_EQ(menu[13].text, "結束 Pellux Remote");
}

}  // namespace
}  // namespace pellux::host::platform
