/*
 * Checks what each tray command does when it goes through run_tray_command: ask a question where
 * one is needed, change the settings, end the connections of removed devices or call the desktop.
 * In-memory fakes for settings, desktop and sessions record what reached them, and the fixture
 * hands them over in a context built for each call. Device commands involve two lists, the one the
 * menu showed and the current one in the settings, which can differ by the time the user answers.
 * One test also runs a port mapper on its own thread.
 */
#include "platform/tray_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <stop_token>
#include <thread>

#include "net/port_mapping.h"

namespace pellux::host::platform {
namespace {

// Settings kept in memory; removal works on the current list, as the store does.
struct FakeSettings final : TraySettings {
  bool pairing = true;
  bool receive = true;
  bool upnp = false;
  std::vector<TrayDevice> devices;
  // Counts the changes, so a test can show that a No or an unknown command wrote nothing.
  int saves = 0;

  bool upnp_consented() override { return upnp; }
  void flip_pairing_enabled() override { pairing = !pairing, ++saves; }
  void flip_receive_files() override { receive = !receive, ++saves; }
  void set_upnp_consented(bool on) override {
    upnp = on, ++saves;
    // Runs before the setter returns, so whatever the command does next already meets the new
    // consent.
    if (on_upnp) on_upnp(on);
  }
  std::function<void(bool)> on_upnp;  // what else sees the setting (the port mapper)
  std::vector<TrayDevice> remove_all_devices() override {
    ++saves;
    // Leaves an empty list and hands back the old one, which tells the command whose connections
    // have to end.
    return std::exchange(devices, {});
  }
  // Finds the device by client_id and not by position. An id that is no longer listed gives
  // nullopt and counts as no save.
  std::optional<TrayDevice> remove_device(std::string_view id) override {
    auto it = std::find_if(devices.begin(), devices.end(),
                           [id](const TrayDevice& d) { return d.client_id == id; });
    if (it == devices.end()) return std::nullopt;
    // Copied before the erase, which destroys the entry or overwrites it with the next one.
    TrayDevice d = *it;
    devices.erase(it);
    ++saves;
    return d;
  }
};

struct Question {
  std::string text;
  std::string title;
  QuestionIcon icon;
  int open_dialogs;  // the counter while the question was open
};

struct FakeDesktop final : TrayDesktop {
  // Set to the fixture's counter in its constructor; ask_yes_no reads through it without a null
  // check.
  std::atomic<int>* counter = nullptr;
  std::deque<bool> answers;  // the next answers; none left: No
  std::vector<Question> questions;
  std::vector<std::string> clipboard;
  std::vector<std::string> calls;
  // Runs while a question is open (the list changing meanwhile).
  std::function<void()> while_asking;

  void write_clipboard_text(std::string_view text) override { clipboard.emplace_back(text); }
  bool ask_yes_no(std::string_view text, std::string_view title, QuestionIcon icon) override {
    questions.push_back({std::string(text), std::string(title), icon, counter->load()});
    // Runs after the question is recorded and before the answer is given, the window in which the
    // settings can change behind an open dialog.
    if (while_asking) while_asking();
    if (answers.empty()) return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  void toggle_autostart() override { calls.push_back("autostart"); }
  void open_data_folder() override { calls.push_back("open folder"); }
  void start_firewall_installer() override { calls.push_back("firewall"); }
  void quit() override { calls.push_back("quit"); }
};

struct FakeSessions final : TraySessions {
  bool authorized = false;
  // One element for each call, so one call with two devices can be told from two calls with one.
  std::vector<std::vector<TrayDevice>> revoked;
  bool any_authorized() override { return authorized; }
  void revoke(const std::vector<TrayDevice>& removed) override { revoked.push_back(removed); }
};

class TrayCommands : public ::testing::Test {
 protected:
  TrayCommands() {
    desktop.counter = &open_dialogs;
    // The position decides the command: Phone is 100 and Helper 101. The third field is empty for
    // Phone and set for Helper, whose pairing is time-limited.
    settings.devices = {{"a1", "Phone", std::nullopt}, {"b2", "Helper", 1'700'000'000}};
  }
  // Uses the current devices as the menu's list, as if nothing had changed since the menu was
  // built. Tests of an outdated menu call run_tray_command themselves.
  void run(int command) { run_tray_command(command, listed(), context()); }
  // Returns a copy, so the command's list stays as it was while the settings remove entries from
  // theirs.
  std::vector<TrayDevice> listed() const { return settings.devices; }
  TrayCommandContext context() {
    return {settings, desktop, sessions, open_dialogs, "1234 5678 9012", i18n::UiLanguage::English};
  }

  FakeSettings settings;
  FakeDesktop desktop;
  FakeSessions sessions;
  std::atomic<int> open_dialogs{0};
};

TEST_F(TrayCommands, SimpleCommandsReachTheirService) {
  struct Case {
    int command;
    std::vector<std::string> calls;
  };
  // 0, 18 and 99 have no action: nothing may be called, asked or saved.
  for (const Case& c : std::vector<Case>{{12, {"autostart"}},
                                         {14, {"open folder"}},
                                         {15, {"quit"}},
                                         {16, {"firewall"}},
                                         {0, {}},
                                         {18, {}},
                                         {99, {}}}) {
    SCOPED_TRACE(c.command);
    desktop.calls.clear();
    run(c.command);
    EXPECT_EQ(desktop.calls, c.calls);
    EXPECT_TRUE(desktop.questions.empty());
    EXPECT_EQ(settings.saves, 0);
  }
}

TEST_F(TrayCommands, CopyHostIdWritesTheIdAsText) {
  run(10);
  EXPECT_EQ(desktop.clipboard, std::vector<std::string>{"1234 5678 9012"});
}

TEST_F(TrayCommands, PairingAndReceiveFilesFlipAndSave) {
  run(11);
  EXPECT_FALSE(settings.pairing);
  run(11);
  EXPECT_TRUE(settings.pairing);
  run(19);
  EXPECT_FALSE(settings.receive);
  // Three commands, three saves: each flip is stored at once and without a question.
  EXPECT_EQ(settings.saves, 3);
  EXPECT_TRUE(desktop.questions.empty());
}

TEST_F(TrayCommands, UpnpAsksOnlyWhenTurningOnAndNoChangesNothing) {
  run(17);  // No
  ASSERT_EQ(desktop.questions.size(), 1u);
  EXPECT_EQ(desktop.questions[0].text,
            "This asks your home router to open a port so paired devices can connect directly "
            "from outside (faster, no relay). New devices still can’t pair over the internet."
            "\n\nTurn it on?");
  EXPECT_EQ(desktop.questions[0].title, "Pellux Remote");
  EXPECT_EQ(desktop.questions[0].icon, QuestionIcon::kQuestion);
  EXPECT_FALSE(settings.upnp);
  EXPECT_EQ(settings.saves, 0);

  desktop.answers = {true};
  // The setting is still off after the No, so the command asks again.
  run(17);
  EXPECT_TRUE(settings.upnp);
  EXPECT_EQ(desktop.questions.size(), 2u);

  run(17);  // turning it off asks nothing
  EXPECT_FALSE(settings.upnp);
  EXPECT_EQ(desktop.questions.size(), 2u);
}

// The tray reaches the host's port mapper: consent given in the menu maps at once (no wait
// for the loop's next poll), and Quit removes the mapping before the loop ends.
TEST_F(TrayCommands, UpnpEntryWakesThePortMapperAndQuitRemovesTheMappingFirst) {
  std::atomic<int> attempts{0};
  net::MappingBackend backend;
  backend.upnp_attempt = [&]() -> std::expected<net::Mapping, std::string> {
    ++attempts;
    return net::Mapping{"81.2.3.4:47800", {}};
  };
  backend.nat_pmp_attempt = [] { return std::unexpected(std::string("unused")); };
  // Writes to the desktop's own list of calls, which puts the removal and the quit into one
  // sequence that can be compared.
  backend.remove = [this](const net::MappingMethod&) { desktop.calls.push_back("remove mapping"); };
  // Atomic because the test thread writes it while the mapper's loop may read it.
  std::atomic<bool> consent{false};
  auto mapper = std::make_shared<net::PortMapper>(std::move(backend), [&] { return consent.load(); },
                                                  [](std::string_view) {});
  net::set_process_port_mapper(mapper);
  // Consent is still off when the loop starts, so a mapping can come only from the command below.
  std::jthread loop([mapper](std::stop_token stop) { mapper->run(stop); });

  desktop.answers = {true};
  settings.on_upnp = [&](bool on) { consent = on; };
  run(17);
  // The mapping is made on the loop's thread, so the test polls for it, for 5000 steps of 1 ms or
  // about five seconds at least.
  for (int i = 0; i < 5000 && !mapper->external_endpoint(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(mapper->external_endpoint(), "81.2.3.4:47800");
  EXPECT_EQ(attempts.load(), 1);

  // Drops what was recorded so far, so that the comparison covers only what Quit causes.
  desktop.calls.clear();
  run(15);
  EXPECT_EQ(desktop.calls, (std::vector<std::string>{"remove mapping", "quit"}));
  EXPECT_EQ(mapper->external_endpoint(), std::nullopt);
  loop.request_stop();
  loop.join();
  // The mapper is registered for the whole process. Left in place, it would be reached by commands
  // of later tests while its callbacks still refer to locals of this one.
  net::set_process_port_mapper(nullptr);
}

TEST_F(TrayCommands, RemoveAllOnlyAfterYesAndEndsTheirConnections) {
  // No answer is queued, which counts as No: the question appears but devices and connections
  // stay.
  run(13);
  ASSERT_EQ(desktop.questions.size(), 1u);
  EXPECT_EQ(desktop.questions[0].text,
            "Every paired device will need to pair again before it can connect. Remove them all?");
  EXPECT_EQ(desktop.questions[0].icon, QuestionIcon::kWarning);
  EXPECT_EQ(settings.devices.size(), 2u);
  EXPECT_TRUE(sessions.revoked.empty());

  // Copied first, because a Yes empties the list and the revoked devices are compared with what
  // was in it.
  const auto before = settings.devices;
  desktop.answers = {true};
  run(13);
  EXPECT_TRUE(settings.devices.empty());
  ASSERT_EQ(sessions.revoked.size(), 1u);
  EXPECT_EQ(sessions.revoked[0], before);
}

TEST_F(TrayCommands, RemoveOneAsksWithItsNameAndRemovesIt) {
  desktop.answers = {true};
  // 101 - 100 = 1, the second entry, Helper.
  run(101);
  ASSERT_EQ(desktop.questions.size(), 1u);
  EXPECT_EQ(desktop.questions[0].text,
            "Remove “Helper”? This device will need to pair again to connect, and any current "
            "connection will end.");
  ASSERT_EQ(settings.devices.size(), 1u);
  EXPECT_EQ(settings.devices[0].client_id, "a1");
  ASSERT_EQ(sessions.revoked.size(), 1u);
  EXPECT_EQ(sessions.revoked[0].at(0).client_id, "b2");

  run(100);  // No
  EXPECT_EQ(settings.devices.size(), 1u);
  EXPECT_EQ(sessions.revoked.size(), 1u);
}

TEST_F(TrayCommands, RemoveOneGoesByIdentityWhenTheListChangedMeanwhile) {
  // The list as the menu showed it; the settings' own list changes while the question is open.
  const std::vector<TrayDevice> menu_list = settings.devices;
  // While the question is open a new pairing replaces the first entry: position 1 is now
  // another device, and the chosen one sits at position 0.
  desktop.while_asking = [this] { settings.devices.erase(settings.devices.begin()); };
  desktop.answers = {true};
  // 101 means Helper in menu_list. When the answer comes, Helper is the only entry left and sits
  // at position 0, so removing by position 1 would miss it.
  run_tray_command(101, menu_list, context());
  EXPECT_TRUE(settings.devices.empty());
  ASSERT_EQ(sessions.revoked.size(), 1u);
  EXPECT_EQ(sessions.revoked[0].at(0).client_id, "b2");

  // A device that left the list meanwhile is not "removed" again.
  settings.devices = {{"c3", "Other", std::nullopt}};
  desktop.while_asking = [this] { settings.devices.clear(); };
  desktop.answers = {true};
  run_tray_command(100, {{"c3", "Other", std::nullopt}}, context());
  // remove_device found nothing, so nothing is revoked and the count stays at the one from the
  // first half.
  EXPECT_EQ(sessions.revoked.size(), 1u);
}

TEST_F(TrayCommands, OpenDialogCounterIsRaisedOnlyWhileAConnectionIsAuthorized) {
  run(13);
  EXPECT_EQ(desktop.questions.back().open_dialogs, 0);
  sessions.authorized = true;
  run(13);
  EXPECT_EQ(desktop.questions.back().open_dialogs, 1);
  // The counter is lowered again once the question is answered, also after a No.
  EXPECT_EQ(open_dialogs.load(), 0);
}

}  // namespace
}  // namespace pellux::host::platform
