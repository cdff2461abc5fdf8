// The X11 cursor source against a private Xvfb: pointers made the way toolkits make them
// (a two-colour bitmap cursor, an ARGB RENDER cursor), placed on the root window, and the
// pointer warped about.
#include "linux/x11_cursor.h"

#include <gtest/gtest.h>
#include <xcb/render.h>

#include <cstring>
#include <string>
#include <vector>

#include "imageconv/png.h"
#include "linux/tests/x11_xvfb_fixture.h"

namespace pellux::host::linux_x11 {
namespace {

// The tests start a private server, set a cursor and a pointer position through a plain client
// connection, then open an X11Cursor on the same server and check what cursor_state returns:
// position, visibility and the decoded PNG. The client and the source talk to the server
// separately, so the helpers that change something end with a round trip; otherwise the source
// could look before the change took effect. The caller's CursorSlot remembers the shape last
// delivered, which makes the order of calls on one slot part of what is tested.
constexpr platform::DisplayId kDisplay = 7;
// A display that does not start at the root's origin, so a position taken from the wrong
// corner shows.
constexpr platform::DesktopRect kRect{100, 50, 740, 410};

// The server handles the requests of one connection in order, so a reply to this cheap request
// shows that those sent before it are done. ASSERT_TRUE leaves this helper alone; the calling test
// goes on after a failure.
void round_trip(const X11Connection& x) {
  ASSERT_TRUE(reply(x.get(), xcb_get_input_focus_reply, xcb_get_input_focus(x.get())));
}

// A window without a cursor of its own shows its parent's, so a cursor set on the root applies
// wherever no window overrides it.
void use_on_root(const X11Connection& x, xcb_cursor_t cursor) {
  xcb_change_window_attributes(x.get(), x.root(), XCB_CW_CURSOR, &cursor);
  round_trip(x);
}

// With the root as destination window the coordinates are absolute, and XCB_NONE as the source
// makes the move unconditional.
void warp(const X11Connection& x, std::int16_t px, std::int16_t py) {
  xcb_warp_pointer(x.get(), XCB_NONE, x.root(), 0, 0, 0, 0, px, py);
  round_trip(x);
}

// A two-colour pointer: '#' foreground, '.' background, ' ' transparent.
xcb_cursor_t bitmap_cursor(const X11Connection& x, const std::vector<std::string>& rows,
                           std::uint16_t hot_x, std::uint16_t hot_y) {
  xcb_connection_t* c = x.get();
  // The first row gives the width and the other rows are indexed up to it, so rows must not be
  // empty and need equal lengths.
  const auto w = static_cast<std::uint16_t>(rows[0].size());
  const auto h = static_cast<std::uint16_t>(rows.size());
  // Makes a one-bit pixmap that holds 1 where is_set accepts the character and 0 elsewhere. The
  // caller frees it.
  auto bitmap = [&](auto is_set) {
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, 1, pixmap, x.root(), w, h);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    std::uint32_t value = 0;
    xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, &value);
    const xcb_rectangle_t all{0, 0, w, h};
    // A new pixmap has undefined contents, so it is filled with 0 before the single dots are drawn
    // with 1.
    xcb_poly_fill_rectangle(c, pixmap, gc, 1, &all);
    value = 1;
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &value);
    for (std::uint16_t y = 0; y < h; ++y) {
      for (std::uint16_t px = 0; px < w; ++px) {
        if (!is_set(rows[y][px])) continue;
        const xcb_rectangle_t dot{static_cast<std::int16_t>(px), static_cast<std::int16_t>(y), 1,
                                  1};
        xcb_poly_fill_rectangle(c, pixmap, gc, 1, &dot);
      }
    }
    xcb_free_gc(c, gc);
    return pixmap;
  };
  // A core cursor shows the foreground where source is 1, the background where it is 0, and
  // nothing where mask is 0. The row "#. " gives source 1 0 0 and mask 1 1 0: red, blue,
  // transparent.
  const xcb_pixmap_t source = bitmap([](char ch) { return ch == '#'; });
  const xcb_pixmap_t mask = bitmap([](char ch) { return ch != ' '; });
  const xcb_cursor_t cursor = xcb_generate_id(c);
  // Foreground pure red, background pure blue (16 bits per channel).
  xcb_create_cursor(c, cursor, source, mask, 0xffff, 0, 0, 0, 0, 0xffff, hot_x, hot_y);
  // The protocol lets the pixmaps go as soon as the cursor is made from them.
  xcb_free_pixmap(c, source);
  xcb_free_pixmap(c, mask);
  return cursor;
}

// An ARGB pointer from premultiplied 0xAARRGGBB values, as RENDER takes them.
xcb_cursor_t argb_cursor(const X11Connection& x, std::uint16_t w, std::uint16_t h,
                         const std::vector<std::uint32_t>& argb, std::uint16_t hot_x,
                         std::uint16_t hot_y) {
  xcb_connection_t* c = x.get();
  // RENDER expects a client to negotiate the version before it uses the extension's other
  // requests.
  EXPECT_TRUE(reply(c, xcb_render_query_version_reply, xcb_render_query_version(c, 0, 11)));
  auto formats = reply(c, xcb_render_query_pict_formats_reply, xcb_render_query_pict_formats(c));
  EXPECT_TRUE(formats);
  if (!formats) return XCB_NONE;
  xcb_render_pictformat_t format = 0;
  for (auto it = xcb_render_query_pict_formats_formats_iterator(formats->get()); it.rem > 0;
       xcb_render_pictforminfo_next(&it)) {
    // Looks for the direct format whose channels sit where 0xAARRGGBB has them: alpha from bit 24,
    // red from 16, green from 8, blue from 0, eight bits each. Another layout would swap the
    // colours the tests compare.
    const xcb_render_directformat_t& d = it.data->direct;
    if (it.data->type == XCB_RENDER_PICT_TYPE_DIRECT && it.data->depth == 32 &&
        d.alpha_shift == 24 && d.red_shift == 16 && d.green_shift == 8 && d.blue_shift == 0 &&
        d.alpha_mask == 0xff && d.red_mask == 0xff && d.green_mask == 0xff && d.blue_mask == 0xff) {
      format = it.data->id;
    }
  }
  EXPECT_NE(format, 0u) << "no ARGB32 picture format";
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, 32, pixmap, x.root(), w, h);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  // Made from the pixmap rather than the root, because a graphics context can only draw on
  // drawables of its own depth, here 32.
  xcb_create_gc(c, gc, pixmap, 0, nullptr);
  // At four bytes a pixel the rows need no padding, so argb must hold exactly w × h values, row by
  // row: 2 × 2 pixels are 4 values and 16 bytes.
  xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, w, h, 0, 0, 0, 32,
                static_cast<std::uint32_t>(argb.size() * 4),
                reinterpret_cast<const std::uint8_t*>(argb.data()));
  const xcb_render_picture_t picture = xcb_generate_id(c);
  xcb_render_create_picture(c, picture, pixmap, format, 0, nullptr);
  const xcb_cursor_t cursor = xcb_generate_id(c);
  xcb_render_create_cursor(c, cursor, picture, hot_x, hot_y);
  xcb_render_free_picture(c, picture);
  xcb_free_gc(c, gc);
  xcb_free_pixmap(c, pixmap);
  return cursor;
}

std::shared_ptr<platform::InputGeometryTable> table() {
  auto input = std::make_shared<platform::InputGeometryTable>();
  // Another display comes first in the table, so a source that took the first entry instead of
  // looking up the id would report wrong positions.
  input->replace({{3, {0, 0, 100, 100}}, {kDisplay, kRect}});
  return input;
}

// Without a source there is nothing to return, so a failed open records the error and ends the
// whole test program.
X11Cursor open_source(const testing::Xvfb& server,
                      std::shared_ptr<const platform::InputGeometryTable> input) {
  auto source = X11Cursor::open(std::move(input), server.display());
  if (!source) {
    ADD_FAILURE() << source.error();
    std::abort();
  }
  return std::move(*source);
}

// The id is the one field filled in; the position has to come from the rectangle the input table
// holds for it.
proto::DisplayInfo display(platform::DisplayId id) {
  proto::DisplayInfo info;
  info.id = id;
  return info;
}

// Returns the pixels as R, G, B, A bytes, row by row, after checking that the PNG's own size
// agrees with the shape's width and height. A PNG that does not decode gives an empty vector, so
// the caller's comparison fails as well.
std::vector<std::uint8_t> decoded_rgba(const platform::CursorShape& shape) {
  auto decoded = imageconv::decode_png(shape.png, 1 << 20);
  EXPECT_TRUE(decoded);
  if (!decoded) return {};
  EXPECT_EQ(decoded->layout, imageconv::PngLayout::kRgba);
  EXPECT_EQ(decoded->width, static_cast<std::uint32_t>(shape.width));
  EXPECT_EQ(decoded->height, static_cast<std::uint32_t>(shape.height));
  return decoded->pixels;
}

TEST(X11Cursor, ShapeArrivesOnceThenOnlyThePosition) {
  PELLUX_START_XVFB(server);
  const X11Connection x = server->connect();
  use_on_root(x, bitmap_cursor(x, {"#. ", " #.", "  #"}, 1, 2));
  warp(x, 420, 230);  // the middle of the display

  X11Cursor source = open_source(*server, table());
  platform::CursorSlot slot;
  auto first = source.cursor_state(display(kDisplay), slot);
  ASSERT_TRUE(first);
  // (420 − 100) / 640 and (230 − 50) / 360 are both 0.5. Without subtracting the display's origin
  // they would come out larger.
  EXPECT_DOUBLE_EQ(first->x, 0.5);
  EXPECT_DOUBLE_EQ(first->y, 0.5);
  EXPECT_TRUE(first->visible);
  ASSERT_TRUE(first->shape);
  EXPECT_EQ(first->shape->width, 3);
  EXPECT_EQ(first->shape->height, 3);
  EXPECT_EQ(first->shape->hot_x, 1);
  EXPECT_EQ(first->shape->hot_y, 2);
  const std::vector<std::uint8_t> red = {255, 0, 0, 255}, blue = {0, 0, 255, 255},
                                  clear = {0, 0, 0, 0};
  std::vector<std::uint8_t> expected;
  // Nine pixels in three rows: red blue clear, clear red blue, clear clear red, as in the strings
  // the cursor was drawn from.
  for (const auto* p : {&red, &blue, &clear, &clear, &red, &blue, &clear, &clear, &red}) {
    expected.insert(expected.end(), p->begin(), p->end());
  }
  EXPECT_EQ(decoded_rgba(*first->shape), expected);
  ASSERT_TRUE(slot.last_shape);

  // Same shape: the position only, and it follows the pointer.
  warp(x, 740, 410);  // the right and bottom edges are outside the display
  auto second = source.cursor_state(display(kDisplay), slot);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->shape);
  // (740 − 100) / 640 and (410 − 50) / 360 are exactly 1. The position is still reported there,
  // but the right and bottom edges are exclusive, so the pointer counts as not visible.
  EXPECT_DOUBLE_EQ(second->x, 1);
  EXPECT_DOUBLE_EQ(second->y, 1);
  EXPECT_FALSE(second->visible);

  // Another session has its own slot and gets the shape once as well.
  platform::CursorSlot other;
  // The pointer is still outside the display here: a shape is delivered even while the pointer is
  // not visible.
  auto for_other = source.cursor_state(display(kDisplay), other);
  ASSERT_TRUE(for_other);
  EXPECT_TRUE(for_other->shape);

  // A new shape is sent again, once.
  use_on_root(x, bitmap_cursor(x, {"##", "##"}, 0, 0));
  auto changed = source.cursor_state(display(kDisplay), slot);
  ASSERT_TRUE(changed);
  ASSERT_TRUE(changed->shape);
  EXPECT_EQ(changed->shape->width, 2);
  // The other slot was not used since the change, so it still refers to the old shape.
  EXPECT_NE(slot.last_shape, other.last_shape);
  auto again = source.cursor_state(display(kDisplay), slot);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->shape);
}

// The shape is read only when the server says the shown cursor changed: also when no client
// changes a cursor but the pointer moves into a window that has another one, and back.
TEST(X11Cursor, PointerEnteringAWindowWithAnotherCursorBringsItsShape) {
  PELLUX_START_XVFB(server);
  const X11Connection x = server->connect();
  use_on_root(x, bitmap_cursor(x, {"#. ", " #.", "  #"}, 1, 2));
  xcb_connection_t* c = x.get();
  const xcb_window_t window = xcb_generate_id(c);
  const xcb_cursor_t block = bitmap_cursor(x, {"####", "####"}, 0, 0);
  // Without a border the window covers 300 to 399 across and 200 to 299 down on the root, and its
  // own cursor replaces the root's there.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.root(), 300, 200, 100, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_CURSOR, &block);
  xcb_map_window(c, window);
  // On the root, outside the window. The round trip in warp also makes sure the window is mapped
  // before the source opens.
  warp(x, 150, 100);

  X11Cursor source = open_source(*server, table());
  platform::CursorSlot slot;
  auto first = source.cursor_state(display(kDisplay), slot);
  ASSERT_TRUE(first && first->shape);
  EXPECT_EQ(first->shape->width, 3);
  auto still = source.cursor_state(display(kDisplay), slot);
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->shape);

  warp(x, 350, 250);  // inside the window
  auto inside = source.cursor_state(display(kDisplay), slot);
  ASSERT_TRUE(inside && inside->shape);
  EXPECT_EQ(inside->shape->width, 4);
  EXPECT_EQ(inside->shape->height, 2);
  // The position stays relative to the display, not to the window: 350 − 100 = 250 of 640.
  EXPECT_DOUBLE_EQ(inside->x, 250.0 / 640);

  warp(x, 150, 100);  // back on the root window
  // The slot is compared with the shape delivered last, not with those sent earlier, so the root's
  // cursor is sent a second time.
  auto outside = source.cursor_state(display(kDisplay), slot);
  ASSERT_TRUE(outside && outside->shape);
  EXPECT_EQ(outside->shape->width, 3);
  auto after = source.cursor_state(display(kDisplay), slot);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->shape);
}

// RENDER takes colours multiplied by alpha, while PNG stores them unmultiplied, so the source has
// to divide: for 0x80808080 each colour is 0x80 × 255 / 0x80 = 255, with alpha still 0x80. The
// pixel with alpha 0 must come out as four zeros, since there is nothing to divide by.
TEST(X11Cursor, ArgbPointerLosesItsPremultiplication) {
  PELLUX_START_XVFB(server);
  const X11Connection x = server->connect();
  // Opaque green, half-transparent white, quarter-transparent red, fully transparent.
  use_on_root(x, argb_cursor(x, 2, 2, {0xff00ff00, 0x80808080, 0x40400000, 0x00000000}, 1, 1));
  warp(x, 101, 51);

  X11Cursor source = open_source(*server, table());
  platform::CursorSlot slot;
  auto sample = source.cursor_state(display(kDisplay), slot);
  ASSERT_TRUE(sample);
  EXPECT_DOUBLE_EQ(sample->x, 1.0 / 640);
  EXPECT_DOUBLE_EQ(sample->y, 1.0 / 360);
  ASSERT_TRUE(sample->shape);
  EXPECT_EQ(sample->shape->hot_x, 1);
  EXPECT_EQ(sample->shape->hot_y, 1);
  EXPECT_EQ(decoded_rgba(*sample->shape),
            (std::vector<std::uint8_t>{0, 255, 0, 255, 255, 255, 255, 0x80, 255, 0, 0, 0x40, 0, 0,
                                       0, 0}));
}

TEST(X11Cursor, DisplayMissingFromTheInputTableGivesNothing) {
  PELLUX_START_XVFB(server);
  // The test keeps its own pointer to the table that the source shares, so that it can change the
  // table later on.
  auto input = table();
  X11Cursor source = open_source(*server, input);
  platform::CursorSlot slot;
  EXPECT_FALSE(source.cursor_state(display(99), slot));
  // Had the failed call marked the shape as delivered, the next successful one would leave it out
  // and the session would not get it.
  EXPECT_FALSE(slot.last_shape);  // the shape was not taken as sent
  // The table is the platform's: a new listing without the display is seen at once.
  ASSERT_TRUE(source.cursor_state(display(kDisplay), slot));
  input->replace({});
  EXPECT_FALSE(source.cursor_state(display(kDisplay), slot));
}

TEST(X11Cursor, ServerThatWentAwayGivesNothing) {
  PELLUX_START_XVFB(server);
  X11Cursor source = open_source(*server, table());
  platform::CursorSlot slot;
  // Shows that the source worked before the server is killed, so the failures below come from the
  // loss.
  ASSERT_TRUE(source.cursor_state(display(kDisplay), slot));
  server->kill_now();
  // Asked repeatedly because the first call may be the one that meets the loss, while later ones
  // start on a connection already broken.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(source.cursor_state(display(kDisplay), slot));
}

// A missing server has to come back as an error text naming the display, which callers can report.
TEST(X11Cursor, OpenFailsWithoutAServer) {
  auto source = X11Cursor::open(table(), std::string_view(":65533"));
  ASSERT_FALSE(source);
  EXPECT_NE(source.error().find("X display :65533 not available"), std::string::npos)
      << source.error();
}

}  // namespace
}  // namespace pellux::host::linux_x11
