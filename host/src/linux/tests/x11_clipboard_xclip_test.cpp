// The X11 clipboard against xclip, a real X client that other programs' clipboard code is
// commonly checked against: text both ways, and INCR both ways (xclip sends several MiB
// incrementally, announcing no size). Skipped when xclip is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "linux/tests/x11_clipboard_peer_fixture.h"
#include "linux/tests/x11_xvfb_fixture.h"
#include "linux/x11_clipboard.h"
#include "os/child_process.h"

namespace pellux::host::linux_x11 {
namespace {

using testing::open_clipboard;

using namespace std::chrono_literals;

constexpr const char* kXclip = "/usr/bin/xclip";

#define PELLUX_NEED_XCLIP()                                                        \
  if (access(kXclip, X_OK) != 0) {                                                 \
    GTEST_SKIP() << "xclip is not installed (Debian package xclip); skipping the " \
                    "interoperability test";                                       \
  }

// xclip as the owner of CLIPBOARD holding `lines` (each followed by "\n"). -quiet keeps it in
// the foreground, so the ChildProcess ends it.
os::ChildProcess xclip_owner(const testing::Xvfb& server, const std::vector<std::string>& lines) {
  const std::vector<std::string> args = {"-quiet",   "-selection",     "clipboard",
                                         "-display", server.display(), "-i"};
  auto child = os::ChildProcess::spawn(kXclip, args);
  if (!child) {
    ADD_FAILURE() << child.error();
    std::abort();
  }
  for (const std::string& line : lines) EXPECT_TRUE(child->write_line(line));
  child->close_stdin();
  return std::move(*child);
}

// What xclip reads from CLIPBOARD as UTF8_STRING (nothing when it fails).
std::optional<std::string> xclip_read(const testing::Xvfb& server) {
  const std::vector<std::string> args = {"-selection", "clipboard",   "-display", server.display(),
                                         "-t",         "UTF8_STRING", "-o"};
  auto child = os::ChildProcess::spawn(kXclip, args);
  if (!child) return std::nullopt;
  std::string text;
  bool first = true;
  while (auto line = child->read_line()) {
    if (!first) text += "\n";
    text += *line;
    first = false;
  }
  auto code = child->wait(10s);
  if (!code || *code != 0) return std::nullopt;
  return text;
}

std::vector<std::string> many_lines(std::size_t bytes) {
  std::vector<std::string> lines;
  std::size_t total = 0;
  for (int i = 0; total < bytes; ++i) {
    lines.push_back("line " + std::to_string(i) + " — ✓");
    total += lines.back().size() + 1;
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(X11ClipboardXclip, TextBothWays) {
  PELLUX_NEED_XCLIP();
  PELLUX_START_XVFB(server);
  auto clipboard = open_clipboard(*server);
  const std::uint32_t before = clipboard->sequence();
  auto owner = xclip_owner(*server, {"héllo 日本 😀"});
  ASSERT_TRUE(testing::wait_until([&] { return clipboard->sequence() != before; }));
  EXPECT_EQ(clipboard->read_text(), "héllo 日本 😀\n");

  ASSERT_EQ(clipboard->write_text("from the host: Ελληνικά"), 0u);
  EXPECT_EQ(xclip_read(*server), "from the host: Ελληνικά");
}

TEST(X11ClipboardXclip, IncrementalBothWays) {
  PELLUX_NEED_XCLIP();
  PELLUX_START_XVFB(server);
  X11ClipboardOptions options;
  options.incr_threshold = 64 * 1024;
  auto clipboard = open_clipboard(*server, options);
  const std::vector<std::string> lines = many_lines(6 * 1024 * 1024);
  const std::string text = joined(lines);

  const std::uint32_t before = clipboard->sequence();
  auto owner = xclip_owner(*server, lines);
  ASSERT_TRUE(testing::wait_until([&] { return clipboard->sequence() != before; }, 10s));
  EXPECT_EQ(clipboard->read_text(), text);

  ASSERT_EQ(clipboard->write_text(text), 0u);
  const auto back = xclip_read(*server);
  ASSERT_TRUE(back);
  // xclip's output lost only the last line break to the line reader.
  EXPECT_EQ(*back + "\n", text);
}

}  // namespace
}  // namespace pellux::host::linux_x11
