#include "cursor_log.h"

#include <fmt/format.h>

#include "msg/codec.h"

namespace pellux::client {

std::expected<std::string, std::string> cursor_line(const proto::Message& message) {
  switch (message.kind) {
    case proto::MessageKind::CursorShape: {
      auto image = proto::parse<proto::CursorImage>(message.payload);
      if (!image) return std::unexpected("unreadable cursor image: " + image.error());
      return fmt::format("shape {:g}x{:g} hot {:g},{:g} png {} bytes", image->width, image->height,
                         image->hot_x, image->hot_y, image->png.size());
    }
    case proto::MessageKind::CursorPosition: {
      auto state = proto::parse<proto::CursorState>(message.payload);
      if (!state) return std::unexpected("unreadable cursor state: " + state.error());
      return fmt::format("position {:.4f} {:.4f} {}", state->x, state->y,
                         state->visible ? "visible" : "hidden");
    }
    default:
      return std::unexpected(
          fmt::format("not a cursor message (kind {})", static_cast<int>(message.kind)));
  }
}

}  // namespace pellux::client
