// The session lock against private buses: a fake logind on one standing in for the system
// bus, fake screen savers on another standing in for the session bus, and fake programs on
// a search path of the test's own.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "desktop_bus_fixture.h"
#include "linux/desktop_lock.h"

namespace pellux::host::linux_desktop {
namespace {

using namespace std::chrono_literals;
using testing::FakeObject;
using testing::FakeService;
using testing::PrivateBus;
using testing::RecordedCall;

// Both lookups of the fake logind hand out this path, so a Lock recorded on it shows that the
// looked-up session was the one used.
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_31";

// GDBus checks incoming arguments and replies against these signatures, so a changed type here
// needs the same change in the g_variant_get and g_variant_new formats of the handlers.
const std::string kManagerXml = R"(<node><interface name="org.freedesktop.login1.Manager">
  <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
  <method name="GetSession"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
</interface></node>)";
const std::string kSessionXml = R"(<node><interface name="org.freedesktop.login1.Session">
  <method name="Lock"/>
  <property name="LockedHint" type="b" access="read"/>
</interface></node>)";

// Lock takes and returns nothing, so a FakeService with a null handler answers it with success.
std::string screen_saver_xml(const std::string& interface) {
  return "<node><interface name=\"" + interface + "\"><method name=\"Lock\"/></interface></node>";
}

// logind that knows one process (pid 4242) and the session "c7". With `locker`, a screen
// locker answers the lock by setting the session's LockedHint, as GNOME Shell and KDE do.
std::unique_ptr<FakeService> fake_logind(const std::string& address, bool locker = true) {
  // Shared by the two callbacks below, which outlive this function: the call handler sets it and
  // the property handler reports it.
  auto hint = std::make_shared<std::atomic<bool>>(false);
  return std::make_unique<FakeService>(
      address, std::vector<std::string>{"org.freedesktop.login1"},
      std::vector<FakeObject>{{"/org/freedesktop/login1", kManagerXml}, {kSessionPath, kSessionXml}},
      [hint, locker](const RecordedCall& call, std::string* error) -> GVariant* {
        if (call.method == "GetSessionByPID") {
          guint32 pid = 0;
          g_variant_get(call.parameters.get(), "(u)", &pid);
          // Any other pid gets the error below, which is how tests with pid 99 play a process
          // outside a session.
          if (pid == 4242) return g_variant_new("(o)", kSessionPath);
          *error = "PID " + std::to_string(pid) + " does not belong to any known session";
          return nullptr;
        }
        if (call.method == "GetSession") {
          const gchar* id = nullptr;
          // The & borrows the string from the parameters, so it needs no free and is valid as long
          // as the call is.
          g_variant_get(call.parameters.get(), "(&s)", &id);
          if (std::string_view(id) == "c7") return g_variant_new("(o)", kSessionPath);
          *error = "No session '" + std::string(id) + "' known";
          return nullptr;
        }
        // Lock is the one method left in the two interfaces, so its name is not tested. Without a
        // locker it still gets a successful empty reply, but LockedHint stays false.
        if (locker) *hint = true;  // Session.Lock
        return nullptr;
      },
      [hint](const std::string&, const std::string&, const std::string& name) -> GVariant* {
        return name == "LockedHint" ? g_variant_new_boolean(hint->load()) : nullptr;
      });
}

// Holds what a lock attempt touches: two separate buses, a program folder, the configuration and
// the log. Tests create their services as locals, so those are gone before the buses here are
// destroyed.
class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies can rely on both buses
    // being up.
    if (::access(testing::kDbusDaemon, X_OK) != 0) GTEST_SKIP() << "needs dbus-daemon";
    std::string failure;
    ASSERT_TRUE(system_bus_.start(&failure)) << failure;
    ASSERT_TRUE(session_bus_.start(&failure)) << failure;
    config_.buses.system_bus_address = system_bus_.address();
    config_.buses.session_bus_address = session_bus_.address();
    config_.pid = 4242;
    config_.search_path = programs_.path().string();  // holds no program unless a test adds one
    config_.program_bound = 2s;
    config_.confirm_wait = 300ms;
  }

  platform::SystemStatus lock() {
    // The view is copied into a string, so log_ stays valid after the call that logged it.
    return lock_session(config_, [this](std::string_view line) { log_.emplace_back(line); });
  }

  PrivateBus system_bus_;
  PrivateBus session_bus_;
  testing::TempFolder programs_;
  LockConfig config_;
  std::vector<std::string> log_;
};

TEST_F(LockTest, LogindLocksOurOwnSessionFirstAndTheScreenSaverIsNotAsked) {
  auto logind = fake_logind(system_bus_.address());
  ASSERT_EQ(logind->setup_error(), "");
  // This saver would accept a Lock, so its empty call list below shows that it was not asked,
  // rather than that it failed.
  FakeService saver(session_bus_.address(), {"org.freedesktop.ScreenSaver"},
                    {{"/ScreenSaver", screen_saver_xml("org.freedesktop.ScreenSaver")}}, nullptr);
  ASSERT_EQ(saver.setup_error(), "");

  EXPECT_EQ(lock(), 0u);
  // The pid prints as "(4242,)" because GVariant text marks a tuple of one element with a trailing
  // comma, and the fixture prints without type annotations.
  EXPECT_EQ(logind->calls(),
            (std::vector<std::string>{
                "/org/freedesktop/login1 org.freedesktop.login1.Manager.GetSessionByPID(4242,)",
                std::string(kSessionPath) + " org.freedesktop.login1.Session.Lock()"}));
  EXPECT_TRUE(saver.calls().empty());
  EXPECT_EQ(log_, (std::vector<std::string>{"lock: locked through logind (" +
                                            std::string(kSessionPath) + ")"}));
}

TEST_F(LockTest, AProcessOutsideAnySessionLocksTheSessionNamedByXdgSessionId) {
  auto logind = fake_logind(system_bus_.address());
  ASSERT_EQ(logind->setup_error(), "");
  // The fake knows 4242 and not 99, so the lookup by pid fails and the one by session id has to
  // find the session.
  config_.pid = 99;
  config_.session_id = "c7";

  EXPECT_EQ(lock(), 0u);
  const auto calls = logind->calls();
  // Three calls: the failed GetSessionByPID, then GetSession, then Lock. The assertion stops the
  // test before the indexing below if there are fewer.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], "/org/freedesktop/login1 org.freedesktop.login1.Manager.GetSession('c7',)");
  EXPECT_EQ(calls[2], std::string(kSessionPath) + " org.freedesktop.login1.Session.Lock()");
  EXPECT_EQ(log_, (std::vector<std::string>{"lock: locked through logind (" +
                                            std::string(kSessionPath) + ")"}));
}

// Without logind (or when logind knows neither our process nor a session id) the screen
// savers are asked in order; each desktop's own name is enough.
TEST_F(LockTest, WithoutLogindTheScreenSaverOfTheDesktopLocks) {
  struct Case {
    bool logind;
    std::optional<std::string> session_id;
    std::string name;
    std::string path;
  };
  // The first two rows share a name but differ in path, so both object paths are covered. The
  // second row has a running logind that knows neither pid 99 nor the id "unknown".
  const Case cases[] = {
      {false, std::nullopt, "org.freedesktop.ScreenSaver", "/ScreenSaver"},
      {true, "unknown", "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
      {false, std::nullopt, "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
      {false, std::nullopt, "org.mate.ScreenSaver", "/org/mate/ScreenSaver"},
      {false, std::nullopt, "org.cinnamon.ScreenSaver", "/org/cinnamon/ScreenSaver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.path);
    std::unique_ptr<FakeService> logind;
    // When the row wants no logind, the pointer stays null and nobody owns the logind name on the
    // system bus.
    if (c.logind) logind = fake_logind(system_bus_.address());
    config_.pid = 99;
    config_.session_id = c.session_id;
    // Both services end with their round, which frees the names. The second row needs that, since
    // it claims the same name as the first and would otherwise not be its primary owner.
    FakeService saver(session_bus_.address(), {c.name}, {{c.path, screen_saver_xml(c.name)}},
                      nullptr);
    ASSERT_EQ(saver.setup_error(), "");
    // The fixture lives through all rows, so lines from the round before must go for the size
    // check below to hold.
    log_.clear();

    EXPECT_EQ(lock(), 0u);
    EXPECT_EQ(saver.calls(), (std::vector<std::string>{c.path + " " + c.name + ".Lock()"}));
    ASSERT_EQ(log_.size(), 1u);
    // The match stops at "(logind: " because the reason after it differs: in one row logind
    // answers with an error, in the others it is absent.
    EXPECT_TRUE(log_[0].starts_with("lock: locked through " + c.name + " " + c.path + " (logind: "))
        << log_[0];
  }
}

// logind answers Lock even when no locker listens; without the session reporting itself
// locked the screen savers are asked too, and logind's answer counts only when nothing
// else answers.
TEST_F(LockTest, AnUnconfirmedLogindLockAlsoAsksTheOtherWays) {
  // With locker false, Lock is answered but LockedHint keeps reading false, so the lock is never
  // confirmed.
  auto logind = fake_logind(system_bus_.address(), false);
  ASSERT_EQ(logind->setup_error(), "");
  {
    // The saver lives in this block alone, so the second lock() further down finds no screen saver
    // on the session bus.
    FakeService saver(session_bus_.address(), {"org.mate.ScreenSaver"},
                      {{"/org/mate/ScreenSaver", screen_saver_xml("org.mate.ScreenSaver")}},
                      nullptr);
    EXPECT_EQ(lock(), 0u);
    EXPECT_EQ(saver.calls().size(), 1u);
    EXPECT_EQ(log_, (std::vector<std::string>{
                        "lock: locked through org.mate.ScreenSaver /org/mate/ScreenSaver "
                        "(logind took the request for " + std::string(kSessionPath) +
                        " but the session did not report locked)"}));
  }
  log_.clear();
  const auto loginctl_record = programs_.path() / "loginctl.args";
  // Exit code 1 makes loginctl a program that is tried but does not count as a lock. The result is
  // still 0, because logind took the request.
  testing::write_recording_program(programs_.path(), "loginctl", loginctl_record, 1);
  EXPECT_EQ(lock(), 0u);
  // The record proves that the program ran even though its failure left the result unchanged.
  EXPECT_EQ(testing::read_lines(loginctl_record), (std::vector<std::string>{"lock-session"}));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_TRUE(log_[0].starts_with("lock: logind took the request for " +
                                  std::string(kSessionPath) +
                                  " but the session did not report locked, and nothing else "
                                  "answered (screen savers: "))
      << log_[0];
}

TEST_F(LockTest, ALogindThatRefusesTheLockFallsBackToTheScreenSaver) {
  FakeService logind(
      system_bus_.address(), {"org.freedesktop.login1"},
      {{"/org/freedesktop/login1", kManagerXml}, {kSessionPath, kSessionXml}},
      [](const RecordedCall& call, std::string* error) -> GVariant* {
        // Any pid gets the session here, so the lookup succeeds and it is the Lock itself that is
        // refused.
        if (call.method == "GetSessionByPID") return g_variant_new("(o)", kSessionPath);
        *error = "Access denied";
        return nullptr;
      });
  ASSERT_EQ(logind.setup_error(), "");
  FakeService saver(session_bus_.address(), {"org.gnome.ScreenSaver"},
                    {{"/org/gnome/ScreenSaver", screen_saver_xml("org.gnome.ScreenSaver")}},
                    nullptr);
  EXPECT_EQ(lock(), 0u);
  EXPECT_EQ(saver.calls().size(), 1u);
  ASSERT_EQ(log_.size(), 1u);
  // Success through the saver still logs why logind failed, and the text from the D-Bus error must
  // survive into that line.
  EXPECT_NE(log_[0].find("Access denied"), std::string::npos) << log_[0];
}

TEST_F(LockTest, WithoutAnyServiceTheProgramsAreRunWithArgvAndInOrder) {
  const auto xdg_record = programs_.path() / "xdg.args";
  const auto loginctl_record = programs_.path() / "loginctl.args";
  // The first program fails and the second succeeds, so both must run to reach 0. Had loginctl
  // gone first and its success ended the search, xdg.args would be missing.
  testing::write_recording_program(programs_.path(), "xdg-screensaver", xdg_record, 1);
  testing::write_recording_program(programs_.path(), "loginctl", loginctl_record, 0);

  EXPECT_EQ(lock(), 0u);
  // The script writes one argument per line, so a single line "lock" means exactly one argument
  // was passed.
  EXPECT_EQ(testing::read_lines(xdg_record), (std::vector<std::string>{"lock"}));
  EXPECT_EQ(testing::read_lines(loginctl_record), (std::vector<std::string>{"lock-session"}));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_TRUE(log_[0].starts_with("lock: locked through loginctl lock-session (logind: "))
      << log_[0];
}

TEST_F(LockTest, AHungProgramIsKilledAfterItsBoundAndTheNextOneAsked) {
  const auto loginctl_record = programs_.path() / "loginctl.args";
  // exec replaces the shell with sleep, so the process that gets killed is the one that hangs, and
  // the script's own exit 0 is not reached.
  testing::write_recording_program(programs_.path(), "xdg-screensaver", programs_.path() / "x", 0,
                                   "exec sleep 60");
  testing::write_recording_program(programs_.path(), "loginctl", loginctl_record, 0);
  config_.program_bound = 300ms;

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lock(), 0u);
  // The limit lies far above the 300 ms bound, which leaves room for a slow machine, and far below
  // the 60 s sleep, so waiting for the program to end would fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_EQ(testing::read_lines(loginctl_record), (std::vector<std::string>{"lock-session"}));
}

TEST_F(LockTest, NothingThatCanLockIsAnErrorCodeWithEveryReasonLogged) {
  // The code 3 must show up in the log as "exit code 3". No loginctl is written, which gives the
  // "not found" part.
  testing::write_recording_program(programs_.path(), "xdg-screensaver", programs_.path() / "x", 3);
  EXPECT_EQ(lock(), static_cast<platform::SystemStatus>(ENOTSUP));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_TRUE(log_[0].starts_with("lock: no way to lock the session (logind: ")) << log_[0];
  // The parts are searched one by one, so the wording of the bus errors between them is free to
  // vary.
  for (const char* part : {"; screen savers: ", "org.gnome.ScreenSaver",
                           "; xdg-screensaver: exit code 3", "; loginctl: not found)"}) {
    EXPECT_NE(log_[0].find(part), std::string::npos) << part << " in " << log_[0];
  }
}

// lock_workstation finds both buses through DBUS_SYSTEM_BUS_ADDRESS and
// DBUS_SESSION_BUS_ADDRESS (here the test's private ones) and asks for this process's own
// session.
TEST_F(LockTest, LockWorkstationAsksForTheSessionOfThisProcess) {
  // The fake logind accepts this pid and no other, so the test passes only if lock_workstation
  // asks for the pid of the running process.
  const auto pid = static_cast<guint32>(::getpid());
  auto hint = std::make_shared<std::atomic<bool>>(false);
  FakeService logind(
      system_bus_.address(), {"org.freedesktop.login1"},
      {{"/org/freedesktop/login1", kManagerXml}, {kSessionPath, kSessionXml}},
      [pid, hint](const RecordedCall& call, std::string* error) -> GVariant* {
        if (call.method == "GetSessionByPID") {
          guint32 asked = 0;
          g_variant_get(call.parameters.get(), "(u)", &asked);
          if (asked == pid) return g_variant_new("(o)", kSessionPath);
          *error = "not our pid";
          return nullptr;
        }
        if (call.method == "Lock") *hint = true;
        return nullptr;
      },
      [hint](const std::string&, const std::string&, const std::string&) -> GVariant* {
        // The name is ignored because LockedHint is the one property that kSessionXml declares.
        return g_variant_new_boolean(hint->load());
      });
  ASSERT_EQ(logind.setup_error(), "");
  testing::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", system_bus_.address());
  testing::ScopedEnv session_bus("DBUS_SESSION_BUS_ADDRESS", session_bus_.address());
  // The folder is empty, so no xdg-screensaver or loginctl installed on the machine can be found
  // through PATH and lock the real session.
  testing::ScopedEnv path("PATH", programs_.path().string());
  EXPECT_EQ(lock_workstation(), 0u);
  // Property reads are not recorded, so checking LockedHint after the lock does not displace Lock
  // as the last call.
  EXPECT_EQ(logind.calls().back(), std::string(kSessionPath) + " org.freedesktop.login1.Session.Lock()");
}

// Needs no daemon, so it is a plain TEST and runs where the LockTest cases are skipped.
TEST(LockUnreachable, BusesThatDoNotExistCostAtMostTheirTimeOut) {
  testing::TempFolder empty;
  LockConfig config;
  // The folder exists but holds no socket, so connecting fails; both buses get this address and
  // the search path is just as empty.
  config.buses.system_bus_address = "unix:path=" + (empty.path() / "none").string();
  config.buses.session_bus_address = config.buses.system_bus_address;
  config.search_path = empty.path().string();
  std::vector<std::string> log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lock_session(config, [&](std::string_view line) { log.emplace_back(line); }),
            static_cast<platform::SystemStatus>(ENOTSUP));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // The failures of both buses and of the programs end up in a single line.
  EXPECT_EQ(log.size(), 1u);
}

}  // namespace
}  // namespace pellux::host::linux_desktop
