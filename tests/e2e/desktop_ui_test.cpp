// The real pellux-host's on-screen parts on a private desktop, used as the person at the PC
// would use them: the pairing consent questions, the countdown of time-limited remote help
// and the tray menu.
//
// Each test starts its own Xvfb, a private session bus with fake notification and screen-saver
// services (desktop_ui_bus_fixture.h), the host (desktop_ui_host_fixture.h) and, for the
// tray, trayer as the XEmbed tray host. The real pellux-client is the device. Keys and clicks
// come from xdotool, that is from XTEST: the questions take them, the countdown refuses them,
// as it refuses every remote session's input.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_ui_bus_fixture.h"
#include "desktop_ui_host_fixture.h"
#include "desktop_ui_x11_fixture.h"
#include "desktop_x11_fixture.h"
#include "platform.h"
#include "relay_process_fixture.h"

namespace pellux::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kWidth = 800;
constexpr std::uint16_t kHeight = 600;
constexpr std::string_view kConsentTitle = "Pellux Remote: New device wants to connect";
constexpr std::string_view kCountdownTitle = "Pellux Remote – Remote Control Active";
constexpr std::string_view kIgnoredClick = "countdown: ignored a remote (injected) click";
constexpr std::string_view kDevice = "Anna’s iPhone";
// Guards against a broken host; nothing is measured with them.
constexpr auto kShowLimit = 15s;
constexpr auto kReplyLimit = 15s;

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The paired list of a settings.json text (empty when it does not parse).
nlohmann::json trusted_of(const std::string& settings) {
  const auto parsed = nlohmann::json::parse(settings, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("trusted")) return nlohmann::json::array();
  return parsed["trusted"];
}

class DesktopUi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!find_program("Xvfb")) GTEST_SKIP() << kNoXvfb;
    if (!find_program("xdotool")) GTEST_SKIP() << kNoXdotool;
    if (!find_program("dbus-daemon")) GTEST_SKIP() << kNoDbus;

    auto temp = client::TempDir::create("pellux-desktop-ui");
    ASSERT_TRUE(temp.has_value()) << temp.error();
    temp_.emplace(std::move(*temp));
    auto xvfb = PrivateXvfb::start(kWidth, kHeight, dir() / "xvfb.log");
    ASSERT_TRUE(xvfb.has_value()) << xvfb.error();
    xvfb_.emplace(std::move(*xvfb));
    auto bus = PrivateSessionBus::start(dir() / "bus");
    ASSERT_TRUE(bus.has_value()) << bus.error();
    bus_.emplace(std::move(*bus));
    auto services = FakeDesktopServices::start(bus_->address());
    ASSERT_TRUE(services.has_value()) << services.error();
    services_ = std::move(*services);
    auto client = UiClient::create(dir() / "client");
    ASSERT_TRUE(client.has_value()) << client.error();
    client_.emplace(std::move(*client));
  }

  void start_host(const std::string& settings) {
    auto host = UiHost::start(dir() / "host", {xvfb_->display(), bus_->address(), settings});
    ASSERT_TRUE(host.has_value()) << host.error();
    host_.emplace(std::move(*host));
  }

  // Presses Yes (Alt+Y, the button's mnemonic) or No (Return: No is the focused default) in
  // the consent question that is open and not `previous`, once it shows; its window id.
  std::optional<std::uint32_t> answer(bool yes, std::uint32_t previous = 0) {
    std::optional<ScreenWindow> dialog;
    wait_until(
        [&] {
          for (const ScreenWindow& w : windows_titled(display(), kConsentTitle)) {
            if (w.id != previous) dialog = w;
          }
          return dialog.has_value();
        },
        kShowLimit);
    if (!dialog) {
      ADD_FAILURE() << "no consent question showed; host log:\n" << host_->log_text();
      return std::nullopt;
    }
    // No window manager runs, so the dialog gets the keyboard focus from xdotool itself.
    const std::string id = std::to_string(dialog->id);
    EXPECT_TRUE(xdotool(display(), {"windowfocus", "--sync", id}));
    EXPECT_TRUE(xdotool(display(), {"key", yes ? "alt+y" : "Return"}));
    return dialog->id;
  }

  fs::path dir() const { return temp_->path(); }
  const std::string& display() const { return xvfb_->display(); }

  std::optional<client::TempDir> temp_;
  std::optional<PrivateXvfb> xvfb_;
  std::optional<PrivateSessionBus> bus_;
  std::unique_ptr<FakeDesktopServices> services_;
  std::optional<UiClient> client_;
  std::optional<UiHost> host_;
};

// ---- Pairing through the consent questions.

struct ConsentCase {
  const char* what;           // the case's name
  std::vector<bool> answers;  // Yes / No for each question, in order
  bool allowed;
  std::optional<std::int64_t> grant_seconds;  // stored grant; nothing: permanent
};

void PrintTo(const ConsentCase& c, std::ostream* out) { *out << c.what; }

class DesktopUiConsent : public DesktopUi, public ::testing::WithParamInterface<ConsentCase> {};

TEST_P(DesktopUiConsent, TheAnswersOnScreenDecideWhatIsStored) {
  const ConsentCase& c = GetParam();
  start_host(settings_json({}));
  const std::int64_t asked_at = unix_now();
  auto pairing = client_->pair(host_->endpoint(), std::string(kDevice), std::nullopt);

  std::uint32_t previous = 0;
  for (std::size_t i = 0; i < c.answers.size(); ++i) {
    SCOPED_TRACE(i);
    const auto id = answer(c.answers[i], previous);
    ASSERT_TRUE(id.has_value());
    previous = *id;
  }
  ASSERT_EQ(pairing.wait_for(kReplyLimit), std::future_status::ready);
  const ChildResult paired = pairing.get();
  const std::int64_t answered_at = unix_now();
  const std::string host_log = host_->log_text();

  // The person at the PC was told, whatever the answer.
  EXPECT_TRUE(services_->wait_for_notification(
      "“Anna’s iPhone” wants to connect. Please check the number on screen.", 5s));
  for (const Notification& n : services_->notifications()) EXPECT_EQ(n.app, "Pellux Remote");
  EXPECT_TRUE(contains(host_log, "pairing request from Anna’s iPhone"));
  EXPECT_TRUE(contains(host_log, c.answers[0] ? "pairing answered: yes" : "pairing answered: no"));
  // No question is left on the screen.
  EXPECT_TRUE(wait_until_gone(display(), kConsentTitle, 5s));

  const nlohmann::json trusted = trusted_of(host_->settings_text());
  if (!c.allowed) {
    EXPECT_NE(paired.exit_code, 0);
    EXPECT_TRUE(contains(paired.out + paired.err,
                         "pairing refused: The computer declined this connection (refused)"))
        << paired.out << paired.err;
    EXPECT_TRUE(trusted.empty()) << trusted.dump();
    return;
  }
  ASSERT_EQ(paired.exit_code, 0) << paired.out << paired.err << "\nhost log:\n" << host_log;
  EXPECT_TRUE(contains(paired.out, "authorized:    yes")) << paired.out;
  ASSERT_EQ(trusted.size(), 1u) << trusted.dump();
  EXPECT_EQ(trusted[0]["public_key"], client_->client_id());
  EXPECT_EQ(trusted[0]["name"], std::string(kDevice));
  if (!c.grant_seconds) {
    EXPECT_TRUE(!trusted[0].contains("expires_at") || trusted[0]["expires_at"].is_null())
        << trusted.dump();
    // The pairing's connection has ended; a permanent device's session never locks the PC.
    EXPECT_FALSE(host_->wait_for_log("lock: ", 3s)) << host_->log_text();
    EXPECT_TRUE(services_->locks().empty());
    return;
  }
  ASSERT_TRUE(trusted[0]["expires_at"].is_number_integer()) << trusted.dump();
  const std::int64_t expires = trusted[0]["expires_at"];
  EXPECT_GE(expires, asked_at + *c.grant_seconds);
  EXPECT_LE(expires, answered_at + *c.grant_seconds);
  // The pairing's connection was a session of time-limited help; its end locks the PC, and
  // with logind out of reach the lock goes to the session's screen saver.
  EXPECT_TRUE(services_->wait_for_locks(1, 10s)) << host_->log_text();
  EXPECT_TRUE(host_->wait_for_log("lock: locked through org.freedesktop.ScreenSaver /ScreenSaver", 5s))
      << host_->log_text();
}

const ConsentCase kConsentCases[] = {
    {"OwnDevice", {true, true}, true, std::nullopt},
    {"SomeoneElsesDevice", {true, false}, true, 7200},
    {"Declined", {false}, false, std::nullopt},
};

std::string consent_name(const ::testing::TestParamInfo<ConsentCase>& info) {
  return info.param.what;
}

INSTANTIATE_TEST_SUITE_P(Answers, DesktopUiConsent, ::testing::ValuesIn(kConsentCases), consent_name);

// The question's own two minutes: the real wait, in the slow tier only (see CMakeLists.txt).
TEST_F(DesktopUi, SlowConsentLeftAloneForTwoMinutesDeclines) {
  if (std::getenv("PELLUX_SLOW_TESTS") == nullptr) GTEST_SKIP() << "slow tier only";
  start_host(settings_json({}));
  auto pairing = client_->pair(host_->endpoint(), std::string(kDevice), std::nullopt, 200s);
  ASSERT_TRUE(wait_for_window(display(), kConsentTitle, kShowLimit).has_value())
      << host_->log_text();
  const auto shown = Clock::now();
  ASSERT_TRUE(wait_until_gone(display(), kConsentTitle, 150s));
  const auto open_for = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - shown);
  // Closed by its time-out, not earlier (the watch is 120 s after the dialog was shown).
  EXPECT_GE(open_for.count(), 115) << open_for.count();

  ASSERT_EQ(pairing.wait_for(kReplyLimit), std::future_status::ready);
  const ChildResult paired = pairing.get();
  EXPECT_NE(paired.exit_code, 0);
  EXPECT_TRUE(contains(paired.out + paired.err, "(refused)")) << paired.out << paired.err;
  EXPECT_TRUE(contains(host_->log_text(), "pairing answered: no"));
  EXPECT_TRUE(trusted_of(host_->settings_text()).empty());
}

// ---- Pairing through a relay: a relayed connection is not an internet one, so a new device
// may pair over it, with the same questions as on the network; afterwards its hello through
// the relay is authorized.
TEST_F(DesktopUi, ANewDevicePairsThroughARelayAndIsAuthorizedThroughItAfterwards) {
  auto relay = RelayProcess::start(dir() / "relay");
  ASSERT_TRUE(relay.has_value()) << relay.error();
  start_host(settings_json({}, "\"relay_address\": \"" + relay->address() + "\""));
  ASSERT_TRUE(host_->wait_for_log("relay registered at " + relay->address() + " (verified=true)", kShowLimit))
      << host_->log_text();
  const std::string id = host_id_in_log(host_->log_text());
  ASSERT_FALSE(id.empty()) << host_->log_text();
  const std::vector<std::string> road = {"--relay", relay->address(), "--host-id", id};

  auto pairing = client_->pair_by(road, std::string(kDevice), std::nullopt);
  const auto allowed = answer(true);
  ASSERT_TRUE(allowed.has_value());
  ASSERT_TRUE(answer(true, *allowed).has_value());  // the user's own device
  ASSERT_EQ(pairing.wait_for(kReplyLimit), std::future_status::ready);
  const ChildResult paired = pairing.get();
  const std::string host_log = host_->log_text();
  ASSERT_EQ(paired.exit_code, 0) << paired.out << paired.err << "\nhost log:\n" << host_log << "\nrelay log:\n"
                                 << relay->log_text();
  EXPECT_TRUE(contains(paired.out, "authorized:    yes")) << paired.out;
  EXPECT_TRUE(contains(host_log, "pairing request from Anna’s iPhone")) << host_log;
  EXPECT_TRUE(contains(host_log, "(relay)")) << host_log;
  EXPECT_FALSE(contains(host_log, "lan_only")) << host_log;
  EXPECT_TRUE(contains(relay->log_text(), "for host " + id + " paired")) << relay->log_text();
  const nlohmann::json trusted = trusted_of(host_->settings_text());
  ASSERT_EQ(trusted.size(), 1u) << trusted.dump();
  EXPECT_EQ(trusted[0]["public_key"], client_->client_id());

  const ChildResult hello = client_->hello_by(road);
  ASSERT_EQ(hello.exit_code, 0) << hello.out << hello.err;
  EXPECT_TRUE(contains(hello.out, "authorized:    yes")) << hello.out;
  EXPECT_TRUE(contains(hello.out, "host ID:       " + id + "\n")) << hello.out;
}

// ---- The countdown of time-limited remote help.

// The label's part of the window: everything above the button row.
std::vector<std::uint8_t> label_pixels(const std::string& display, const ScreenWindow& w) {
  return screen_pixels(display, w.x, w.y, w.width, w.height - 60);
}

TEST_F(DesktopUi, CountdownOfARequestedGrantCountsDownAtTheTopRightAndRefusesXtestClicks) {
  start_host(settings_json({}));
  const std::int64_t asked_at = unix_now();
  // Someone asking for 5 minutes of help: one question, Yes.
  auto pairing = client_->pair(host_->endpoint(), "Helper", 5);
  ASSERT_TRUE(answer(true).has_value());
  ASSERT_EQ(pairing.wait_for(kReplyLimit), std::future_status::ready);
  const ChildResult paired = pairing.get();
  ASSERT_EQ(paired.exit_code, 0) << paired.out << paired.err;
  const nlohmann::json granted = trusted_of(host_->settings_text());
  ASSERT_EQ(granted.size(), 1u);
  ASSERT_TRUE(granted[0]["expires_at"].is_number_integer()) << granted.dump();
  const std::int64_t expires = granted[0]["expires_at"];
  EXPECT_GE(expires, asked_at + 300);
  EXPECT_LE(expires, unix_now() + 300);

  const auto window = wait_for_window(display(), kCountdownTitle, kShowLimit);
  ASSERT_TRUE(window.has_value()) << host_->log_text();
  // Top right of the screen (the work area without a panel), 16 pixels from both edges.
  const ScreenSize screen = screen_size(display());
  EXPECT_EQ(window->x + window->width, screen.width - 16);
  EXPECT_EQ(window->y, 16);
  EXPECT_GE(window->width, 380);
  EXPECT_GE(window->height, 150);

  // The label shows the time left and changes every second; the buttons stay as they are.
  // First the window is drawn in full: its button row reads the same twice running.
  const auto button_row = [&] {
    return screen_pixels(display(), window->x, window->y + window->height - 50, window->width, 50);
  };
  std::vector<std::uint8_t> buttons;
  ASSERT_TRUE(wait_until(
      [&] {
        auto now = button_row();
        const bool settled = !now.empty() && now == buttons;
        buttons = std::move(now);
        if (!settled) std::this_thread::sleep_for(100ms);
        return settled;
      },
      5s));
  const auto first = label_pixels(display(), *window);
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(wait_until([&] { return label_pixels(display(), *window) != first; }, 3s));
  EXPECT_EQ(button_row(), buttons);

  // "End Now", "Extend 30 min" and "It’s My Device" (the middle, left and right thirds of
  // the button row), clicked through XTEST as a remote session's input would be: each click
  // is refused and logged.
  const int row = window->y + window->height - 24;
  for (const int x : {window->x + window->width / 2, window->x + window->width / 6,
                      window->x + window->width * 5 / 6}) {
    ASSERT_TRUE(xdotool(display(), {"mousemove", "--sync", std::to_string(x), std::to_string(row),
                                    "click", "1"}));
  }
  ASSERT_TRUE(wait_until([&] { return count_of(host_->log_text(), kIgnoredClick) == 3; }, 5s))
      << host_->log_text();
  // Nothing changed: the grant runs on unextended and unpromoted, no confirmation question
  // opened, and the window stays.
  EXPECT_TRUE(windows_titled(display(), "Pellux Remote").empty());
  const nlohmann::json after = trusted_of(host_->settings_text());
  ASSERT_EQ(after.size(), 1u) << after.dump();
  EXPECT_EQ(after[0]["expires_at"], expires);
  EXPECT_FALSE(windows_titled(display(), kCountdownTitle).empty());
}

TEST_F(DesktopUi, GrantRunningOutClosesTheConnectionAndLocksTheScreen) {
  // A helper's grant written by hand that ends a few seconds after the start, long enough for
  // the helper to connect first.
  constexpr std::int64_t kGrant = 12;
  const std::int64_t expires = unix_now() + kGrant;
  start_host(settings_json({trusted_entry(client_->client_id(), "Helper", expires)}));
  auto helper = client_->hold_connection(host_->endpoint(), std::chrono::seconds(kGrant + 5));
  ASSERT_TRUE(host_->wait_for_log("trusted=true", 10s)) << host_->log_text();
  ASSERT_TRUE(wait_for_window(display(), kCountdownTitle, kShowLimit).has_value());
  EXPECT_TRUE(services_->locks().empty());

  // The expiry ticker ends the grant about a second after it runs out.
  ASSERT_TRUE(services_->wait_for_locks(1, std::chrono::seconds(kGrant + 15))) << host_->log_text();
  EXPECT_GE(unix_now(), expires);
  EXPECT_TRUE(services_->wait_for_notification("Removed remote-control access for “Helper”", 5s));
  EXPECT_TRUE(host_->wait_for_log("access for Helper ended (closed 1 connection(s))", 5s))
      << host_->log_text();
  EXPECT_TRUE(wait_until_gone(display(), kCountdownTitle, 5s));
  EXPECT_TRUE(trusted_of(host_->settings_text()).empty()) << host_->settings_text();
  // The device is no longer trusted: its next hello is not authorized.
  const ChildResult again = client_->hello(host_->endpoint());
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_TRUE(contains(again.out, "authorized:    no")) << again.out;
  EXPECT_EQ(services_->locks().size(), 1u);
}

// ---- The tray menu with trayer as the XEmbed tray host.

class DesktopUiTray : public DesktopUi {
 protected:
  void SetUp() override {
    DesktopUi::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const auto program = find_program("trayer");
    if (!program) GTEST_SKIP() << "trayer (an XEmbed tray host, Debian package trayer) is missing";
    ProcessLaunch launch;
    launch.program = *program;
    launch.args = {"--expand", "false", "--widthtype", "request"};
    launch.env = {"PATH=/usr/bin:/bin", "DISPLAY=" + display(),
                  "DBUS_SESSION_BUS_ADDRESS=" + bus_->address(), "HOME=" + dir().string(),
                  "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"};
    launch.output = dir() / "trayer.log";
    auto trayer = BackgroundProcess::start(launch);
    ASSERT_TRUE(trayer.has_value()) << trayer.error();
    trayer_.emplace(std::move(*trayer));
  }

  // Clicks the host's icon in the tray and waits for its menu; then presses `keys` in it.
  // The menu opens with nothing selected, so Down selects the first entry that can be
  // chosen and Up the last; grayed entries and separators are skipped.
  void choose(const std::vector<std::string>& keys) {
    const auto icon = wait_for_window(display(), "Pellux Remote", kShowLimit);
    ASSERT_TRUE(icon.has_value()) << "the icon was not embedded; host log:\n" << host_->log_text();
    ASSERT_GT(icon->width, 0);
    const std::size_t clicks = count_of(host_->log_text(), "tray click 514");
    // No --sync: the pointer is still on the icon from the last click, and a --sync move to
    // where the pointer already is waits for a motion that never comes.
    ASSERT_TRUE(xdotool(display(), {"mousemove", std::to_string(icon->x + icon->width / 2),
                                    std::to_string(icon->y + icon->height / 2), "sleep", "0.2",
                                    "click", "1"}));
    ASSERT_TRUE(wait_until([&] { return count_of(host_->log_text(), "tray click 514") > clicks; }, 5s));
    // The popup: the host's only tall window (the menu has fourteen entries).
    ASSERT_TRUE(wait_until(
        [&] {
          for (const ScreenWindow& w : windows_titled(display(), "pellux-host")) {
            if (w.height > 150) return true;
          }
          return false;
        },
        5s))
        << "the tray menu did not open";
    std::vector<std::string> args{"key", "--delay", "50"};
    args.insert(args.end(), keys.begin(), keys.end());
    ASSERT_TRUE(xdotool(display(), args));
  }

  bool setting_is(const char* name, bool value) {
    const auto parsed = nlohmann::json::parse(host_->settings_text(), nullptr, false);
    return !parsed.is_discarded() && parsed.contains(name) && parsed[name] == value;
  }

  std::optional<BackgroundProcess> trayer_;
};

TEST_F(DesktopUiTray, MenuEntriesChangeTheSettingsFileAndQuitEndsTheHost) {
  start_host(settings_json({}, R"("pairing_enabled": true, "receive_files": true)"));
  // No StatusNotifierWatcher is on the bus, so the icon is an XEmbed one, for trayer.
  ASSERT_TRUE(contains(host_->log_text(), "tray: XEmbed icon"));
  ASSERT_TRUE(services_->wait_for_notification(
      "Open Pellux Remote on your iPhone or iPad. This computer will appear automatically on "
      "the same network.",
      5s));
  EXPECT_EQ(services_->notifications().at(0).title, "Pellux Remote is running");
  // The welcome of every start follows, with where the host listens.
  ASSERT_TRUE(services_->wait_for_notification("Pellux Remote is now running in the background.", 5s));
  EXPECT_EQ(services_->notifications().at(1).title, "Pellux Remote");
  EXPECT_TRUE(contains(services_->notifications().at(1).body, ":" + host_->endpoint().substr(10)))
      << services_->notifications().at(1).body;

  // The choosable entries from the top: Copy Host ID, Allow new devices to request pairing,
  // Start automatically at login, Allow receiving files, ...; the last is Quit.
  choose({"Down", "Down", "Down", "Down", "Return"});
  ASSERT_TRUE(host_->wait_for_log("tray menu command 19", 5s)) << host_->log_text();
  EXPECT_TRUE(wait_until([&] { return setting_is("receive_files", false); }, 5s))
      << host_->settings_text();
  EXPECT_TRUE(setting_is("pairing_enabled", true));

  choose({"Down", "Down", "Return"});
  ASSERT_TRUE(host_->wait_for_log("tray menu command 11", 5s)) << host_->log_text();
  EXPECT_TRUE(wait_until([&] { return setting_is("pairing_enabled", false); }, 5s))
      << host_->settings_text();
  // The setting is what the host goes by: a new device is now turned away without a question.
  auto refused = client_->pair(host_->endpoint(), std::string(kDevice), std::nullopt);
  ASSERT_EQ(refused.wait_for(kReplyLimit), std::future_status::ready);
  const ChildResult r = refused.get();
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(contains(r.out + r.err, "(not_accepting)")) << r.out << r.err;
  EXPECT_TRUE(windows_titled(display(), kConsentTitle).empty());

  // Start automatically at login: the desktop's autostart entry for this program.
  const fs::path entry = dir() / "host" / "home" / ".config" / "autostart" / "pellux-remote.desktop";
  choose({"Down", "Down", "Down", "Return"});
  ASSERT_TRUE(host_->wait_for_log("tray menu command 12", 5s)) << host_->log_text();
  EXPECT_TRUE(wait_until([&] { return contains(read_text_file(entry), "Exec="); }, 5s));
  EXPECT_TRUE(contains(read_text_file(entry), fs::path(PELLUX_HOST_BINARY).filename().string()))
      << read_text_file(entry);

  choose({"Up", "Return"});
  EXPECT_TRUE(host_->wait_for_log("tray menu command 15", 5s)) << host_->log_text();
  EXPECT_EQ(host_->wait_for_exit(10s), std::optional<int>(0)) << host_->output_text();
  // The icon left the tray with the host.
  EXPECT_TRUE(wait_until_gone(display(), "Pellux Remote", 5s));
}

}  // namespace
}  // namespace pellux::e2e
