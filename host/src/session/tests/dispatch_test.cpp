/*
 * Checks the decisions taken for each incoming frame before any handler runs. The functions under
 * test take the message kind, the payload and a few flags of the session and return a value, so
 * tables cover them without a connection. route picks the handler or Ignore, files_step decides
 * about file frames ahead of it, and release_instead_of_inject decides what becomes of input
 * during remote help.
 */
#include "session/dispatch.h"

#include <gtest/gtest.h>

#include <string>

#include "msg/kind.h"

namespace pellux::host::session {
namespace {

using proto::MessageKind;

// Serves as the payload of every row in the state table. It starts with the four signature bytes a
// clipboard image needs and is far below the size limits, so only the session state can change the
// result there.
const proto::Bytes kPng{0x89, 'P', 'N', 'G', 0x0D, 0x0A};

// Which session states a kind is handled in (with a small, well-formed-size payload).
struct RouteCase {
  MessageKind kind;
  // The route expected in the states marked true below; in the others the test expects Ignore.
  Route route;
  bool unauthorized;  // handled before authorization
  bool authorized;    // handled for a permanent, still trusted device
  bool time_limited;  // handled in remote help
};

TEST(Route, EveryKindByState) {
  const RouteCase cases[] = {
      {MessageKind::Hello, Route::Hello, true, true, true},
      {MessageKind::Pair, Route::Pairing, true, true, true},
      {MessageKind::Ping, Route::Ping, true, true, true},
      {MessageKind::StartStream, Route::StreamStart, false, true, true},
      {MessageKind::StopStream, Route::StreamStop, false, true, true},
      {MessageKind::KeyFrameRequest, Route::KeyFrame, false, true, true},
      {MessageKind::Bitrate, Route::Bitrate, false, true, true},
      {MessageKind::Stats, Route::ClientStats, false, true, true},
      {MessageKind::Input, Route::Input, false, true, true},
      {MessageKind::ClipboardText, Route::ClipboardText, false, true, true},
      {MessageKind::ClipboardImage, Route::ClipboardImage, false, true, true},
      {MessageKind::Wake, Route::Wake, false, true, true},
      {MessageKind::Ai, Route::Automation, false, true, true},
      {MessageKind::Signal, Route::DirectSignal, false, true, false},
      {MessageKind::Vpn, Route::VpnSignal, false, true, false},
      // Kinds the host sends, or does not serve, are never handled.
      {MessageKind::HelloReply, Route::Ignore, false, false, false},
      {MessageKind::Status, Route::Ignore, false, false, false},
      {MessageKind::Video, Route::Ignore, false, false, false},
      {MessageKind::Pong, Route::Ignore, false, false, false},
      {MessageKind::Reserved45, Route::Ignore, false, false, false},
      {MessageKind::FileResult, Route::Ignore, false, false, false},
      {MessageKind::AiReply, Route::Ignore, false, false, false},
      {MessageKind::Error, Route::Ignore, false, false, false},
      // File frames reach the table only when the file step passed them on.
      {MessageKind::FileOffer, Route::Ignore, false, false, false},
      {MessageKind::FileChunk, Route::Ignore, false, false, false},
  };
  // The fields are, in order, authorized, time limited and still trusted. The time-limited state
  // is trusted as well, so the refusal of Signal and Vpn there comes from the time limit and not
  // from missing trust.
  const RouteState unauthorized{false, false, false};
  const RouteState authorized{true, false, true};
  const RouteState time_limited{true, true, true};
  for (const RouteCase& c : cases) {
    const proto::ByteView payload(kPng);
    const std::string name(proto::kind_name(c.kind));
    // The kind's name is attached to each check because one loop covers all rows, and a bare
    // failure would not tell which row it was.
    EXPECT_EQ(route(c.kind, payload, unauthorized), c.unauthorized ? c.route : Route::Ignore) << name;
    EXPECT_EQ(route(c.kind, payload, authorized), c.authorized ? c.route : Route::Ignore) << name;
    EXPECT_EQ(route(c.kind, payload, time_limited), c.time_limited ? c.route : Route::Ignore) << name;
  }
}

TEST(Route, SignallingNeedsTheDeviceStillTrusted) {
  // Authorized earlier in the session, but no longer in the trusted list.
  const RouteState revoked{true, false, false};
  // Ten bytes are well within both signalling limits, so the size cannot be what causes the
  // refusal.
  const proto::Bytes payload(10, '{');
  EXPECT_EQ(route(MessageKind::Signal, proto::ByteView(payload), revoked), Route::Ignore);
  EXPECT_EQ(route(MessageKind::Vpn, proto::ByteView(payload), revoked), Route::Ignore);
  // Tells which kinds depend on the trust flag. Input does not, so it is still routed by the
  // session's authorization alone.
  EXPECT_TRUE(route_needs_trust(MessageKind::Signal));
  EXPECT_TRUE(route_needs_trust(MessageKind::Vpn));
  EXPECT_FALSE(route_needs_trust(MessageKind::Input));
}

struct SizeCase {
  MessageKind kind;
  std::size_t size;
  bool handled;
};

// Each limit is tested at its last accepted size and one byte beyond. Images also have a lower
// bound: 3 bytes cannot hold the four signature bytes, while 4 are enough. The upper bound of 16
// MiB is inclusive.
TEST(Route, PayloadLimits) {
  const SizeCase cases[] = {
      {MessageKind::Ping, 0, true},
      {MessageKind::Ping, 256, true},
      {MessageKind::Ping, 257, false},
      {MessageKind::Signal, 71'680, true},
      {MessageKind::Signal, 71'681, false},
      {MessageKind::Vpn, 8'192, true},
      {MessageKind::Vpn, 8'193, false},
      {MessageKind::ClipboardImage, 3, false},
      {MessageKind::ClipboardImage, 4, true},
      {MessageKind::ClipboardImage, 16 * 1024 * 1024, true},
      {MessageKind::ClipboardImage, 16 * 1024 * 1024 + 1, false},
  };
  const RouteState authorized{true, false, true};
  for (const SizeCase& c : cases) {
    proto::Bytes payload(c.size, 0);
    // A zero-filled image would be refused for its missing signature at any size, which would hide
    // the size limit. The minimum keeps the copy inside the 3-byte payload.
    if (c.kind == MessageKind::ClipboardImage) {
      std::copy_n(kPng.begin(), std::min<std::size_t>(4, c.size), payload.begin());
    }
    EXPECT_EQ(route(c.kind, proto::ByteView(payload), authorized) != Route::Ignore, c.handled)
        << proto::kind_name(c.kind) << " of " << c.size << " bytes";
  }
}

TEST(Route, ClipboardImageNeedsThePngSignature) {
  const RouteState authorized{true, false, true};
  const proto::Bytes jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0, 0};
  // Differs from the signature only in the case of its fourth byte, so a comparison of three bytes
  // would let it through.
  const proto::Bytes almost{0x89, 'P', 'N', 'g'};
  EXPECT_EQ(route(MessageKind::ClipboardImage, proto::ByteView(jpeg), authorized), Route::Ignore);
  EXPECT_EQ(route(MessageKind::ClipboardImage, proto::ByteView(almost), authorized), Route::Ignore);
}

struct FileCase {
  MessageKind kind;
  bool authorized;
  bool receive_files;
  FileStep step;
};

// Authorization is looked at first: without it file frames are passed on, and route then ignores
// them. With it, the receive setting decides. When receiving is off, an offer gets a refusal,
// while a chunk or done frame, which belongs to a transfer already begun, aborts everything. Kinds
// that are not sent to the receiver, such as Input and FileResult, pass on whatever the flags say.
TEST(FilesStep, Table) {
  const FileCase cases[] = {
      {MessageKind::FileOffer, true, true, FileStep::ToReceiver},
      {MessageKind::FileChunk, true, true, FileStep::ToReceiver},
      {MessageKind::FileDone, true, true, FileStep::ToReceiver},
      {MessageKind::FileOffer, true, false, FileStep::RefuseOffer},
      {MessageKind::FileChunk, true, false, FileStep::AbortAll},
      {MessageKind::FileDone, true, false, FileStep::AbortAll},
      {MessageKind::FileOffer, false, true, FileStep::PassOn},
      {MessageKind::FileChunk, false, false, FileStep::PassOn},
      {MessageKind::Input, true, false, FileStep::PassOn},
      {MessageKind::FileResult, true, true, FileStep::PassOn},
  };
  for (const FileCase& c : cases) {
    EXPECT_EQ(files_step(c.kind, c.authorized, c.receive_files), c.step)
        << proto::kind_name(c.kind) << " authorized=" << c.authorized << " receive=" << c.receive_files;
  }
}

// Release is expected when the session is time limited and either a pairing is under way or at
// least one dialog is open. Row two has both of the latter but a permanent device, so its input is
// still injected. Row four shows that pairing counts even with a dialog count of zero.
TEST(ReleaseInsteadOfInject, OnlyRemoteHelpWithADialogOpen) {
  struct Case {
    bool time_limited;
    bool pairing;
    int dialogs;
    bool release;
  };
  const Case cases[] = {
      {false, false, 0, false}, {false, true, 1, false}, {true, false, 0, false},
      {true, true, 0, true},    {true, false, 1, true},  {true, false, 2, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(release_instead_of_inject(c.time_limited, c.pairing, c.dialogs), c.release)
        << c.time_limited << c.pairing << c.dialogs;
  }
}

}  // namespace
}  // namespace pellux::host::session
