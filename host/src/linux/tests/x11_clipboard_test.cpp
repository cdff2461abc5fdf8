// The X11 clipboard against a private Xvfb, with a second X client (ClipboardPeer) in the
// role of another application: text and images both ways, private content, text over
// images, owners that never answer or stall, the sequence number, INCR both ways, the size
// limit, the server going away, and concurrent callers.
#include "linux/x11_clipboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "imageconv/dib.h"
#include "imageconv/png.h"
#include "linux/tests/x11_clipboard_peer_fixture.h"
#include "linux/tests/x11_xvfb_fixture.h"

namespace pellux::host::linux_x11 {
namespace {

using namespace std::chrono_literals;
using testing::ClipboardPeer;
using testing::Offer;
using testing::PeerOwnOptions;
using testing::open_clipboard;
using testing::wait_until;

// Short bounds for the tests of owners that do not answer.
X11ClipboardOptions quick_bounds() {
  X11ClipboardOptions options;
  options.read_limits.answer_wait = 300ms;
  options.read_limits.chunk_wait = 300ms;
  options.read_limits.transfer_wait = 1500ms;
  return options;
}

proto::Bytes bytes(std::string_view text) { return proto::to_bytes(text); }

// A small image whose pixels tell rows, columns and channels apart.
imageconv::RgbaImage pattern_image(std::uint32_t width, std::uint32_t height) {
  imageconv::RgbaImage image{width, height, {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      image.pixels.insert(
          image.pixels.end(),
          {static_cast<std::uint8_t>(10 * x + 1), static_cast<std::uint8_t>(20 * y + 2),
           static_cast<std::uint8_t>(x + y + 3), static_cast<std::uint8_t>(200 + x)});
    }
  }
  return image;
}

proto::Bytes png_of(const imageconv::RgbaImage& image) {
  auto png = imageconv::encode_png(image);
  EXPECT_TRUE(png) << png.error();
  return png ? *png : proto::Bytes{};
}

imageconv::RgbaImage decode_rgba(proto::ByteView png) {
  auto decoded = imageconv::decode_png(png, 1'000'000);
  EXPECT_TRUE(decoded);
  if (!decoded || decoded->layout != imageconv::PngLayout::kRgba) {
    ADD_FAILURE() << "not an RGBA PNG";
    return {};
  }
  return {decoded->width, decoded->height, decoded->pixels};
}

void put_le(proto::Bytes& out, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A 24-bit bottom-up BMP file, as image editors put it on the X clipboard.
proto::Bytes bmp_file_24(const imageconv::RgbaImage& image) {
  const std::uint32_t stride = (image.width * 3 + 3) / 4 * 4;
  proto::Bytes f{'B', 'M'};
  put_le(f, 54 + stride * image.height, 4);
  put_le(f, 0, 4);
  put_le(f, 54, 4);
  put_le(f, 40, 4);
  put_le(f, image.width, 4);
  put_le(f, image.height, 4);
  put_le(f, 1, 2);
  put_le(f, 24, 2);
  for (int i = 0; i < 6; ++i) put_le(f, 0, 4);
  for (std::uint32_t row = image.height; row-- > 0;) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = &image.pixels[(row * image.width + x) * 4];
      f.insert(f.end(), {p[2], p[1], p[0]});
    }
    f.resize(f.size() + (stride - image.width * 3), 0);
  }
  return f;
}

TEST(X11Clipboard, TextFromAnotherApplication) {
  struct Case {
    const char* what;
    std::vector<Offer> offers;
    std::string expected;
  };
  const Case cases[] = {
      {"ASCII", {{"UTF8_STRING", "", bytes("hello, clipboard")}}, "hello, clipboard"},
      {"non-Latin", {{"UTF8_STRING", "", bytes("日本語 Ελληνικά 😀")}}, "日本語 Ελληνικά 😀"},
      {"UTF8_STRING preferred",
       {{"STRING", "", bytes("latin")}, {"UTF8_STRING", "", bytes("utf-8 ✓")}},
       "utf-8 ✓"},
      {"MIME text", {{"text/plain;charset=utf-8", "", bytes("mime ✓")}}, "mime ✓"},
      {"STRING is Latin-1", {{"STRING", "", bytes("caf\xE9 \xA9")}}, "café ©"},
      {"ill-formed replaced",
       {{"UTF8_STRING", "",
         bytes("a\xFF"
               "b")}},
       "a\xEF\xBF\xBD"
       "b"},
  };
  PELLUX_START_XVFB(server);
  auto clipboard = open_clipboard(*server);
  ClipboardPeer peer(*server);
  for (const Case& c : cases) {
    peer.own(c.offers);
    EXPECT_EQ(clipboard->read_text(), c.expected) << c.what;
  }
  // Only text the host does not read: nothing.
  peer.own({{"COMPOUND_TEXT", "", bytes("ct")}});
  EXPECT_EQ(clipboard->read_text(), std::nullopt);
  peer.release();
  EXPECT_EQ(clipboard->read_text(), std::nullopt);
}

TEST(X11Clipboard, HostTextIsServedToOtherApplications) {
  PELLUX_START_XVFB(server);
  auto clipboard = open_clipboard(*server);
  ClipboardPeer peer(*server);
  const std::string text = "Grüße aus 日本 😀";
  ASSERT_EQ(clipboard->write_text(text), 0u);

  auto utf8 = peer.read("UTF8_STRING");
  ASSERT_TRUE(utf8);
  EXPECT_EQ(utf8->type, "UTF8_STRING");
  EXPECT_EQ(proto::as_text(utf8->data), text);
  auto mime = peer.read("text/plain;charset=utf-8");
  ASSERT_TRUE(mime);
  EXPECT_EQ(proto::as_text(mime->data), text);
  auto latin1 = peer.read("STRING");
  ASSERT_TRUE(latin1);
  EXPECT_EQ(latin1->type, "STRING");
  EXPECT_EQ(proto::as_text(latin1->data),
            "Gr\xFC\xDF"
            "e aus ?? ?");
  auto any_text = peer.read("TEXT");
  ASSERT_TRUE(any_text);
  EXPECT_EQ(proto::as_text(any_text->data), text);
  EXPECT_EQ(peer.read("image/png"), std::nullopt);

  const auto targets = peer.read_targets();
  for (const char* name : {"TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING",
                           "text/plain;charset=utf-8", "STRING", "TEXT"}) {
    EXPECT_NE(std::find(targets.begin(), targets.end(), name), targets.end()) << name;
  }
  auto timestamp = peer.read("TIMESTAMP");
  ASSERT_TRUE(timestamp);
  EXPECT_EQ(timestamp->type, "INTEGER");
  EXPECT_EQ(timestamp->data.size(), 4u);

  // The host reads its own content through the server like anyone else.
  EXPECT_EQ(clipboard->read_text(), text);
  // A second write replaces the first.
  ASSERT_EQ(clipboard->write_text("second"), 0u);
  auto second = peer.read("UTF8_STRING");
  ASSERT_TRUE(second);
  EXPECT_EQ(proto::as_text(second->data), "second");

  // Another application copies: the host stops serving and reads the new owner.
  peer.own({{"UTF8_STRING", "", bytes("theirs")}});
  EXPECT_EQ(clipboard->read_text(), "theirs");
}

TEST(X11Clipboard, MultipleAnswersEachTargetOrRefusesIt) {
  PELLUX_START_XVFB(server);
  auto clipboard = open_clipboard(*server);
  ClipboardPeer peer(*server);
  ASSERT_EQ(clipboard->write_text("many"), 0u);
  const auto parts = peer.read_multiple({"UTF8_STRING", "image/png", "STRING"});
  ASSERT_EQ(parts.size(), 3u);
  ASSERT_TRUE(parts[0]);
  EXPECT_EQ(proto::as_text(parts[0]->data), "many");
  EXPECT_EQ(parts[1], std::nullopt);  // not offered: its property is None
  ASSERT_TRUE(parts[2]);
  EXPECT_EQ(parts[2]->type, "STRING");
}

TEST(X11Clipboard, StalledRequestorsDoNotHoldUpOthers) {
  PELLUX_START_XVFB(server);
  X11ClipboardOptions options;
  options.incr_threshold = 1000;
  options.transfer_stall = 200ms;
  auto clipboard = open_clipboard(*server, options);
  ClipboardPeer stalled(*server);
  ClipboardPeer other(*server);
  const std::string text(50'000, 's');
  ASSERT_EQ(clipboard->write_text(text), 0u);
  // An INCR transfer that its requestor never takes, begun before and after the other's read.
  stalled.request_and_stall("UTF8_STRING");
  auto served = other.read("UTF8_STRING");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->data.size(), text.size());
  std::this_thread::sleep_for(300ms);  // past the stall limit: the transfer is dropped
  stalled.request_and_stall("UTF8_STRING");
  served = other.read("UTF8_STRING");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->data.size(), text.size());
  EXPECT_EQ(clipboard->write_text("next"), 0u);
}

TEST(X11Clipboard, ImageBothWays) {
  PELLUX_START_XVFB(server);
  auto clipboard = open_clipboard(*server);
  ClipboardPeer peer(*server);
  const imageconv::RgbaImage image = pattern_image(5, 3);
  const proto::Bytes png = png_of(image);

  clipboard->write_image(png);
  auto served_png = peer.read("image/png");
  ASSERT_TRUE(served_png);
  EXPECT_EQ(served_png->type, "image/png");
  EXPECT_EQ(served_png->data, png);  // exactly as received
  auto served_bmp = peer.read("image/bmp");
  ASSERT_TRUE(served_bmp);
  ASSERT_GE(served_bmp->data.size(), 54u);
  EXPECT_EQ(served_bmp->data[0], 'B');
  EXPECT_EQ(served_bmp->data[1], 'M');
  EXPECT_EQ(served_bmp->data[10], 54);  // pixels right after the 40-byte header
  EXPECT_EQ(served_bmp->data.size(), 54u + 5 * 3 * 4);
  // The block is the CF_DIB write rules' block: reading it back gives the image.
  EXPECT_EQ(imageconv::dib_to_rgba(proto::ByteView(served_bmp->data).subspan(14)), image);
  // Read back by the host: the PNG passes through unchanged.
  EXPECT_EQ(clipboard->read_image(), png);

  // A bitmap-only application: its BMP becomes a PNG.
  const imageconv::RgbaImage opaque = [] {
    imageconv::RgbaImage i = pattern_image(3, 2);
    for (std::size_t p = 3; p < i.pixels.size(); p += 4) i.pixels[p] = 255;
    return i;
  }();
  peer.own({{"image/bmp", "", bmp_file_24(opaque)}});
  auto from_bmp = clipboard->read_image();
  ASSERT_TRUE(from_bmp);
  EXPECT_EQ(decode_rgba(*from_bmp), opaque);

  // image/png that is no PNG falls back to the bitmap.
  peer.own({{"image/png", "", bytes("not a png")}, {"image/bmp", "", bmp_file_24(opaque)}});
  from_bmp = clipboard->read_image();
  ASSERT_TRUE(from_bmp);
  EXPECT_EQ(decode_rgba(*from_bmp), opaque);
  peer.own({{"image/png", "", bytes("not a png")}});
  EXPECT_EQ(clipboard->read_image(), std::nullopt);
}

TEST(X11Clipboard, RefusedImagesAreNotWritten) {
  PELLUX_START_XVFB(server);
  auto clipboard = open_clipboard(*server);
  ClipboardPeer peer(*server);
  peer.own({{"UTF8_STRING", "", bytes("kept")}});
  ASSERT_TRUE(wait_until([&] { return clipboard->sequence() != 0; }));
  const std::uint32_t before = clipboard->sequence();
  proto::Bytes truncated = png_of(pattern_image(4, 4));
  truncated.resize(truncated.size() / 2);
  for (const proto::Bytes& bad : {bytes("\x89PNG but not really"), truncated, proto::Bytes{}}) {
    clipboard->write_image(bad);
  }
  EXPECT_EQ(clipboard->sequence(), before);
  EXPECT_EQ(clipboard->read_text(), "kept");
}

TEST(X11Clipboard, PasswordManagerHintKeepsContentPrivate) {
  struct Case {
    const char* hint;
    bool is_private;
  };
  const Case cases[] = {{"secret", true}, {"public", false}, {"", false}};
  PELLUX_START_XVFB(server);
  auto clipboard = open_clipboard(*server);
  ClipboardPeer peer(*server);
  const proto::Bytes png = png_of(pattern_image(2, 2));
  for (const Case& c : cases) {
    peer.own(
        {{"UTF8_STRING", "", bytes("hunter2")}, {"x-kde-passwordManagerHint", "", bytes(c.hint)}});
    EXPECT_EQ(clipboard->read_text().has_value(), !c.is_private) << c.hint;
    peer.own({{"image/png", "", png}, {"x-kde-passwordManagerHint", "", bytes(c.hint)}});
    EXPECT_EQ(clipboard->read_image().has_value(), !c.is_private) << c.hint;
  }
}

TEST(X11Clipboard, TextTakesPrecedenceOverImages) {
  PELLUX_START_XVFB(server);
  auto clipboard = open_clipboard(*server);
  ClipboardPeer peer(*server);
  const proto::Bytes png = png_of(pattern_image(2, 2));
  // A browser's copy of an image with its address as text.
  peer.own({{"image/png", "", png}, {"UTF8_STRING", "", bytes("https://example.invalid/a.png")}});
  EXPECT_EQ(clipboard->read_image(), std::nullopt);
  EXPECT_EQ(clipboard->read_text(), "https://example.invalid/a.png");
  peer.own({{"image/png", "", png}});
  EXPECT_EQ(clipboard->read_image(), png);
  EXPECT_EQ(clipboard->read_text(), std::nullopt);
}

TEST(X11Clipboard, OwnersThatDoNotAnswerGiveNothingWithinTheBound) {
  struct Case {
    const char* what;
    std::vector<Offer> offers;
    PeerOwnOptions options;
  };
  const proto::Bytes long_text(100'000, 'x');
  const Case cases[] = {
      {"never answers", {{"UTF8_STRING", "", bytes("unseen")}}, {.answer = false}},
      {"INCR announced, no chunk",
       {{"UTF8_STRING", "", long_text}},
       {.incr_chunk = 1000, .incr_stall = true}},
  };
  PELLUX_START_XVFB(server);
  auto clipboard = open_clipboard(*server, quick_bounds());
  ClipboardPeer peer(*server);
  for (const Case& c : cases) {
    peer.own(c.offers, c.options);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(clipboard->read_text(), std::nullopt) << c.what;
    EXPECT_EQ(clipboard->read_image(), std::nullopt) << c.what;
    // Generous against a loaded machine; a hang would take the test's whole time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.what;
  }
  // The next owner is read as usual.
  peer.own({{"UTF8_STRING", "", bytes("answers again")}});
  EXPECT_EQ(clipboard->read_text(), "answers again");
}

TEST(X11Clipboard, OneReadStaysWithinItsOperationBound) {
  PELLUX_START_XVFB(server);
  X11ClipboardOptions options = quick_bounds();
  options.read_limits.operation_wait = 400ms;
  auto clipboard = open_clipboard(*server, options);
  ClipboardPeer peer(*server);
  // Each answer comes within the 300 ms of one conversion, but TARGETS, the hint and the text
  // together take longer than the operation may.
  peer.own({{"UTF8_STRING", "", bytes("slow")}, {"x-kde-passwordManagerHint", "", bytes("no")}},
           {.delay = 250ms});
  EXPECT_EQ(clipboard->read_text(), std::nullopt);
  peer.own({{"UTF8_STRING", "", bytes("prompt")}});
  EXPECT_EQ(clipboard->read_text(), "prompt");
}

TEST(X11Clipboard, SequenceChangesOnEveryChange) {
  PELLUX_START_XVFB(server);
  auto clipboard = open_clipboard(*server);
  std::uint32_t last = clipboard->sequence();
  const auto changes = [&] {
    const bool changed = wait_until([&] { return clipboard->sequence() != last; });
    last = clipboard->sequence();
    return changed;
  };
  {
    ClipboardPeer peer(*server);
    peer.own({{"UTF8_STRING", "", bytes("one")}});
    EXPECT_TRUE(changes()) << "another application copies";
    peer.own({{"UTF8_STRING", "", bytes("two")}});
    EXPECT_TRUE(changes()) << "the same application copies again";

    // The host's own write counts before write_text returns ...
    ASSERT_EQ(clipboard->write_text("mine"), 0u);
    EXPECT_NE(clipboard->sequence(), last);
    last = clipboard->sequence();
    // ... and its notify is not counted a second time. The peer's read is answered by the
    // clipboard thread, which by then has handled the notify that came before the request.
    ASSERT_TRUE(peer.read("UTF8_STRING"));
    EXPECT_EQ(clipboard->sequence(), last);
    ASSERT_EQ(clipboard->write_text("mine again"), 0u);
    EXPECT_NE(clipboard->sequence(), last);
    last = clipboard->sequence();

    peer.own({{"UTF8_STRING", "", bytes("three")}});
    EXPECT_TRUE(changes()) << "another application takes over from the host";
  }
  EXPECT_TRUE(changes()) << "the owner's client goes away";
}

TEST(X11Clipboard, IncrementalTransfersBothWays) {
  PELLUX_START_XVFB(server);
  std::string big;
  for (int i = 0; big.size() < 6 * 1024 * 1024; ++i) big += "line " + std::to_string(i) + " ✓\n";

  X11ClipboardOptions options;
  options.incr_threshold = 64 * 1024;
  auto clipboard = open_clipboard(*server, options);
  ClipboardPeer peer(*server);

  peer.own({{"UTF8_STRING", "", bytes(big)}}, {.incr_chunk = 100'000});
  EXPECT_EQ(clipboard->read_text(), big);

  ASSERT_EQ(clipboard->write_text(big), 0u);
  auto served = peer.read("UTF8_STRING");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->type, "UTF8_STRING");
  EXPECT_EQ(proto::as_text(served->data), big);
  EXPECT_EQ(clipboard->read_text(), big);  // the host's own reader and server, INCR both sides
}

TEST(X11Clipboard, DataAboveTheServersRequestSizeGoesOutIncrementally) {
  PELLUX_START_XVFB(server);
  auto clipboard = open_clipboard(*server);  // the threshold from the server
  ClipboardPeer peer(*server);
  // More than the largest request Xvfb takes (16 MiB with BIG-REQUESTS): a single
  // ChangeProperty would break the host's connection.
  const std::string text(17 * 1024 * 1024, 'q');
  ASSERT_EQ(clipboard->write_text(text), 0u);
  auto served = peer.read("UTF8_STRING");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->data.size(), text.size());
  EXPECT_EQ(clipboard->write_text("still connected"), 0u);
}

TEST(X11Clipboard, TransfersAbove32MiBAreNotRead) {
  constexpr std::size_t kOver = kMaxSelectionBytes + 1;
  struct Case {
    const char* what;
    PeerOwnOptions options;
  };
  const Case cases[] = {
      {"one property", {}},
      {"INCR announcing the size", {.incr_chunk = 4 * 1024 * 1024}},
      {"INCR announcing less", {.incr_chunk = 4 * 1024 * 1024, .incr_announced = 1000}},
  };
  PELLUX_START_XVFB(server);
  auto clipboard = open_clipboard(*server);
  ClipboardPeer peer(*server);
  const proto::Bytes too_big(kOver, 'z');
  for (const Case& c : cases) {
    peer.own({{"UTF8_STRING", "", too_big}}, c.options);
    EXPECT_EQ(clipboard->read_text(), std::nullopt) << c.what;
  }
  peer.own({{"UTF8_STRING", "", bytes("small again")}});
  EXPECT_EQ(clipboard->read_text(), "small again");
}

TEST(X11Clipboard, ServerGoingAwayEndsQuietly) {
  PELLUX_START_XVFB(server);
  auto clipboard = open_clipboard(*server);
  ASSERT_EQ(clipboard->write_text("before"), 0u);
  server->kill_now();
  EXPECT_EQ(clipboard->read_text(), std::nullopt);
  EXPECT_EQ(clipboard->read_image(), std::nullopt);
  EXPECT_NE(clipboard->write_text("after"), 0u);
  clipboard->write_image(png_of(pattern_image(1, 1)));
  clipboard.reset();  // joins the thread
}

TEST(X11Clipboard, CallersOnSeveralThreadsAtOnce) {
  PELLUX_START_XVFB(server);
  auto clipboard = open_clipboard(*server);
  const proto::Bytes png = png_of(pattern_image(3, 3));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        if (t % 2 == 0) {
          if (clipboard->write_text("thread " + std::to_string(t)) != 0) ++failures;
          clipboard->write_image(png);
        } else {
          const auto text = clipboard->read_text();
          if (text && text->rfind("thread ", 0) != 0) ++failures;
          const auto image = clipboard->read_image();
          if (image && *image != png) ++failures;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_EQ(clipboard->write_text("last"), 0u);
  EXPECT_EQ(clipboard->read_text(), "last");
}

}  // namespace
}  // namespace pellux::host::linux_x11
