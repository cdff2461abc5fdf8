// Desktop notifications: the cuts as a pure rule, and the Notifier against a fake
// notification server on a private bus.
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "desktop_bus_fixture.h"
#include "linux/desktop_notify.h"

namespace pellux::host::linux_desktop {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::RecordedCall;

TEST(CutUtf16, KeepsWholeCharactersWithinTheLimit) {
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units, four bytes
  const std::string euro = "\xE2\x82\xAC";       // U+20AC: one unit, three bytes
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"short", 63, "short"},
      {std::string(300, 'a'), 255, std::string(255, 'a')},
      {std::string(255, 'a'), 255, std::string(255, 'a')},
      // The pair would straddle the limit: it is left out whole.
      {std::string(62, 'a') + smile, 63, std::string(62, 'a')},
      {std::string(61, 'a') + smile + "b", 63, std::string(61, 'a') + smile},
      // A three-byte character is one unit: 63 of them fit although they take 189 bytes.
      {[&] { std::string s; for (int i = 0; i < 70; ++i) s += euro; return s; }(), 63,
       [&] { std::string s; for (int i = 0; i < 63; ++i) s += euro; return s; }()},
      // Bad bytes become U+FFFD (one unit each) before cutting.
      {"ab\xFF" "cd", 3, "ab\xEF\xBF\xBD"},
      {"ab\xE2\x82", 10, "ab\xEF\xBF\xBD"},
      {"", 5, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cut_utf16(c.text, c.limit), c.expected) << "limit " << c.limit << " of " << c.text;
  }
}

TEST(EscapeMarkup, WritesTheThreeMarkupCharactersAsEntities) {
  EXPECT_EQ(escape_markup("“<b>Tom & Jerry</b>”'\""), "“&lt;b&gt;Tom &amp; Jerry&lt;/b&gt;”'\"");
  EXPECT_EQ(escape_markup("&amp;"), "&amp;amp;");
}

const std::string kNotificationsXml = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/>
  </method>
</interface></node>)";

struct Notification {
  std::string app;
  guint32 replaces = 99;
  std::string icon;
  std::string summary;
  std::string body;
  std::size_t actions = 99;
  std::size_t hints = 99;
  gint32 expire = 0;
};

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(testing::kDbusDaemon, X_OK) != 0) GTEST_SKIP() << "needs dbus-daemon";
    std::string failure;
    ASSERT_TRUE(bus_.start(&failure)) << failure;
  }

  // A notification server with the given capabilities; `gate`, when given, holds every
  // Notify until it is ready (bounded, so a failing test still ends).
  std::unique_ptr<FakeService> server(std::vector<std::string> capabilities,
                                      std::shared_future<void> gate = {}) {
    auto service = std::make_unique<FakeService>(
        bus_.address(), std::vector<std::string>{"org.freedesktop.Notifications"},
        std::vector<testing::FakeObject>{{"/org/freedesktop/Notifications", kNotificationsXml}},
        [capabilities, gate](const RecordedCall& call, std::string*) -> GVariant* {
          if (call.method == "GetCapabilities") {
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
            for (const auto& cap : capabilities) g_variant_builder_add(&builder, "s", cap.c_str());
            return g_variant_new("(as)", &builder);
          }
          if (gate.valid()) gate.wait_for(10s);
          return g_variant_new("(u)", 7u);
        });
    EXPECT_EQ(service->setup_error(), "");
    return service;
  }

  std::unique_ptr<Notifier> notifier(std::size_t queue_limit = 16) {
    NotifierConfig config;
    config.session_bus_address = bus_.address();
    config.queue_limit = queue_limit;
    return std::make_unique<Notifier>(config, [this](std::string_view line) {
      std::lock_guard lock(log_mutex_);
      log_.emplace_back(line);
    });
  }

  std::vector<std::string> log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

  // The Notify calls the server saw, decoded.
  static std::vector<Notification> notifications(FakeService& service) {
    std::vector<Notification> out;
    const auto calls = service.calls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      service.with_call(i, [&](const RecordedCall& call) {
        if (call.method != "Notify") return;
        Notification n;
        const gchar *app, *icon, *summary, *body;
        GVariant *actions, *hints;
        g_variant_get(call.parameters.get(), "(&su&s&s&s@as@a{sv}i)", &app, &n.replaces, &icon,
                      &summary, &body, &actions, &hints, &n.expire);
        n.app = app;
        n.icon = icon;
        n.summary = summary;
        n.body = body;
        n.actions = g_variant_n_children(actions);
        n.hints = g_variant_n_children(hints);
        g_variant_unref(actions);
        g_variant_unref(hints);
        out.push_back(n);
      });
    }
    return out;
  }

  testing::PrivateBus bus_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_F(NotifyTest, TheFieldsArriveWithTheAppNameAndCutTexts) {
  auto service = server({"body"});
  auto notify = notifier();
  const std::string smile = "\xF0\x9F\x98\x80";
  const std::string long_title = std::string(62, 'T') + smile + "tail";
  const std::string long_text = std::string(254, 'x') + smile + "tail";
  notify->notify("Pellux Remote", "Removed remote-control access for “Tom & <Jerry>”");
  notify->notify(long_title, long_text);
  ASSERT_EQ(service->wait_for_calls(4, 10s).size(), 4u);

  const auto seen = notifications(*service);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].app, "Pellux Remote");
  EXPECT_EQ(seen[0].replaces, 0u);
  EXPECT_EQ(seen[0].icon, "");
  EXPECT_EQ(seen[0].summary, "Pellux Remote");
  // Without body-markup the server shows the text as it is.
  EXPECT_EQ(seen[0].body, "Removed remote-control access for “Tom & <Jerry>”");
  EXPECT_EQ(seen[0].actions, 0u);
  EXPECT_EQ(seen[0].hints, 0u);
  EXPECT_EQ(seen[0].expire, -1);
  EXPECT_EQ(seen[1].summary, std::string(62, 'T'));
  EXPECT_EQ(seen[1].body, std::string(254, 'x'));
  EXPECT_TRUE(log().empty());
}

TEST_F(NotifyTest, AServerThatRendersMarkupGetsTheTextEscaped) {
  auto service = server({"body", "body-markup"});
  auto notify = notifier();
  notify->notify("Pellux Remote", "“<b>Eve</b> & co” wants to connect.");
  ASSERT_EQ(service->wait_for_calls(2, 10s).size(), 2u);
  const auto seen = notifications(*service);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "“&lt;b&gt;Eve&lt;/b&gt; &amp; co” wants to connect.");
}

TEST_F(NotifyTest, NotifyReturnsWhileTheServerIsStillBusy) {
  std::promise<void> release;
  auto service = server({}, release.get_future().share());
  auto notify = notifier();
  notify->notify("Pellux Remote", "one");
  notify->notify("Pellux Remote", "two");
  // Reaching this line with the server held proves that notify did not wait for it.
  release.set_value();
  ASSERT_EQ(service->wait_for_calls(4, 10s).size(), 4u);
  const auto seen = notifications(*service);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, "one");
  EXPECT_EQ(seen[1].body, "two");
}

TEST_F(NotifyTest, WithoutAServerTheNotificationIsDroppedWithOneLogLine) {
  auto notify = notifier();
  notify->notify("Pellux Remote", "nobody listens");
  ASSERT_TRUE(testing::eventually([&] { return !log().empty(); }, 10s));
  // Later notifications still reach a server that appeared in the meantime.
  auto service = server({});
  notify->notify("Pellux Remote", "now someone does");
  ASSERT_EQ(service->wait_for_calls(2, 10s).size(), 2u);
  const auto lines = log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("notification: dropped: ")) << lines[0];
  EXPECT_NE(lines[0].find("org.freedesktop.Notifications"), std::string::npos) << lines[0];
}

TEST_F(NotifyTest, BeyondTheQueueLimitANotificationIsDroppedAndLogged) {
  std::promise<void> release;
  auto service = server({}, release.get_future().share());
  auto notify = notifier(2);
  notify->notify("t", "in flight");
  ASSERT_EQ(service->wait_for_calls(2, 10s).size(), 2u);  // capabilities, then the held Notify
  notify->notify("t", "waits 1");
  notify->notify("t", "waits 2");
  notify->notify("t", "dropped");
  release.set_value();
  ASSERT_EQ(service->wait_for_calls(6, 10s).size(), 6u);
  const auto seen = notifications(*service);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].body, "waits 2");
  EXPECT_EQ(log(), (std::vector<std::string>{"notification: dropped: 2 are waiting"}));
}

TEST_F(NotifyTest, DestroyingTheNotifierWithWorkWaitingEndsPromptly) {
  auto notify = notifier();
  for (int i = 0; i < 10; ++i) notify->notify("t", "nobody listens");
  notify.reset();  // a hang here fails the test by its time-out
  SUCCEED();
}

// The process-wide notifier finds the session bus the way every D-Bus client does, through
// DBUS_SESSION_BUS_ADDRESS; here it names the test's private bus. (ctest runs each test
// in a process of its own, so no other test meets this notifier.)
TEST_F(NotifyTest, TrayNotificationsGoToThisSessionsServerTitledPelluxRemote) {
  auto service = server({});
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", bus_.address());
  tray_notification("Removed remote-control access for “Tom”");
  ASSERT_EQ(service->wait_for_calls(2, 10s).size(), 2u);
  const auto seen = notifications(*service);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].app, "Pellux Remote");
  EXPECT_EQ(seen[0].summary, "Pellux Remote");
  EXPECT_EQ(seen[0].body, "Removed remote-control access for “Tom”");
}

}  // namespace
}  // namespace pellux::host::linux_desktop
