#include "cursor_log.h"

#include <gtest/gtest.h>

#include "msg/codec.h"

namespace pellux::client {
namespace {

proto::Message message(proto::MessageKind kind, const std::string& json) {
  return {kind, proto::to_bytes(json)};
}

TEST(CursorLog, WritesOneLinePerCursorMessage) {
  struct Case {
    proto::Message message;
    const char* line;
  };
  const proto::CursorImage image{
      .png = proto::Bytes(219, 0x42), .width = 24, .height = 16, .hot_x = 3, .hot_y = 5};
  const Case cases[] = {
      {message(proto::MessageKind::CursorShape, proto::to_json(image)),
       "shape 24x16 hot 3,5 png 219 bytes"},
      {message(proto::MessageKind::CursorPosition,
               proto::to_json(proto::CursorState{.x = 0.25, .y = 0.5, .visible = true})),
       "position 0.2500 0.5000 visible"},
      // The edge the host reports as off the display: x = width gives 1 and hidden.
      {message(proto::MessageKind::CursorPosition,
               proto::to_json(proto::CursorState{.x = 1, .y = 0.99995, .visible = false})),
       "position 1.0000 1.0000 hidden"},
  };
  for (const Case& c : cases) {
    auto line = cursor_line(c.message);
    ASSERT_TRUE(line.has_value()) << line.error();
    EXPECT_EQ(*line, c.line);
  }
}

TEST(CursorLog, RefusesWhatIsNotACursorMessage) {
  EXPECT_EQ(cursor_line(message(proto::MessageKind::CursorPosition, R"({"x":"left"})"))
                .error()
                .rfind("unreadable cursor state: ", 0),
            0u);
  EXPECT_EQ(cursor_line(message(proto::MessageKind::CursorShape, "[]"))
                .error()
                .rfind("unreadable cursor image: ", 0),
            0u);
  EXPECT_EQ(cursor_line(message(proto::MessageKind::Pong, "")).error(),
            "not a cursor message (kind 51)");
}

}  // namespace
}  // namespace pellux::client
