/*
 * Checks that every byte in a table of kinds converts to a kind and back under the expected name,
 * that all remaining byte values become Unknown, and that the ping and clipboard image checks hold
 * at their size limits and signature bytes. The kind test notes each byte it has covered, then
 * sweeps all 256 values and skips those.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "msg/binary_payloads.h"
#include "msg/kind.h"

namespace pellux::proto {
namespace {

TEST(KindTest, NamesOfTheKindTable) {
  // Byte 45 is listed on purpose: it must convert back to 45 under the name "(reserved)" and not
  // fall into Unknown.
  const std::pair<int, std::string_view> table[] = {
      {1, "Hello"},          {2, "HelloReply"},      {3, "Pair"},          {4, "Status"},
      {10, "StartStream"},   {11, "StopStream"},     {12, "StreamStarted"}, {13, "Video"},
      {14, "KeyFrameRequest"}, {15, "Bitrate"},      {16, "Audio"},        {20, "CursorShape"},
      {21, "CursorPosition"}, {30, "Input"},         {40, "ClipboardText"}, {41, "FileOffer"},
      {42, "FileChunk"},     {43, "FileDone"},       {44, "FileResult"},   {45, "(reserved)"},
      {46, "Wake"},          {47, "ClipboardImage"}, {50, "Ping"},         {51, "Pong"},
      {52, "StreamStats"},   {53, "Stats"},          {54, "Signal"},       {55, "Vpn"},
      {60, "Ai"},            {61, "AiReply"},        {99, "Error"},
  };
  std::set<int> listed;
  for (auto [byte, name] : table) {
    auto kind = kind_from_byte(static_cast<std::uint8_t>(byte));
    EXPECT_EQ(to_byte(kind), byte);
    EXPECT_EQ(kind_name(kind), name);
    listed.insert(byte);
  }
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the loop.
  for (int b = 0; b < 256; ++b) {
    if (listed.count(b)) continue;
    EXPECT_EQ(kind_from_byte(static_cast<std::uint8_t>(b)), MessageKind::Unknown) << b;
  }
  EXPECT_EQ(kind_name(MessageKind::Unknown), "Unknown");
}

TEST(BinaryPayloadTest, PingUpTo256BytesIsAnswered) {
  EXPECT_TRUE(ping_is_answered(Bytes{}));
  EXPECT_TRUE(ping_is_answered(Bytes(256, 7)));
  EXPECT_FALSE(ping_is_answered(Bytes(257, 7)));
}

TEST(BinaryPayloadTest, ClipboardImageIsASizedPng) {
  // Below four bytes the signature is cut off, so png(3) holds only 0x89, 'P', 'N'.
  auto png = [](std::size_t size) {
    Bytes b(size, 0);
    const std::uint8_t sig[] = {0x89, 'P', 'N', 'G'};
    for (std::size_t i = 0; i < size && i < 4; ++i) b[i] = sig[i];
    return b;
  };
  EXPECT_TRUE(is_clipboard_image(png(4)));
  // 16,777,216 is 16 * 1024 * 1024, and the limit itself is still accepted.
  EXPECT_TRUE(is_clipboard_image(png(16'777'216)));
  EXPECT_FALSE(is_clipboard_image(png(16'777'217)));
  EXPECT_FALSE(is_clipboard_image(png(3)));
  EXPECT_FALSE(is_clipboard_image(Bytes{}));
  Bytes jpeg = png(100);
  jpeg[1] = 'J';
  EXPECT_FALSE(is_clipboard_image(jpeg));
  // Changes the first byte, where the case above changes the second.
  Bytes lower = png(100);
  lower[0] = 'p';
  EXPECT_FALSE(is_clipboard_image(lower));
}

}  // namespace
}  // namespace pellux::proto
