#include "linux/x11_clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cerrno>
#include <future>

#include "common/thread_name.h"
#include "common/utf8.h"
#include "imageconv/dib.h"
#include "imageconv/png.h"
#include "log/log.h"
#include "platform/clipboard_bmp.h"
#include "platform/clipboard_targets.h"
#include "platform/clipboard_text.h"

namespace pellux::host::linux_x11 {
namespace {

using Clock = std::chrono::steady_clock;

// ChangeProperty's header with the BIG-REQUESTS length field, and some room.
constexpr std::size_t kChangePropertyHeader = 32;
// How many of our own ownership notifies are remembered for skipping; more than enough for
// writes that follow each other faster than the thread handles their notifies.
constexpr std::size_t kOwnTimestamps = 16;

bool has_png_signature(proto::ByteView data) {
  return data.size() > 3 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G';
}

}  // namespace

std::optional<WakeFd> WakeFd::create() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return std::nullopt;
  return WakeFd(fd);
}

WakeFd::~WakeFd() {
  if (fd_ >= 0) close(fd_);
}

void WakeFd::signal() const {
  const std::uint64_t one = 1;
  (void)!write(fd_, &one, sizeof one);
}

void WakeFd::drain() const {
  std::uint64_t count = 0;
  (void)!read(fd_, &count, sizeof count);
}

struct X11Clipboard::WriteCommand {
  std::shared_ptr<const ServedContent> content;
  std::promise<platform::SystemStatus> done;
};

std::expected<std::unique_ptr<X11Clipboard>, std::string> X11Clipboard::open(
    X11ClipboardOptions options) {
  auto connection = X11Connection::open(options.display);
  if (!connection) return std::unexpected(connection.error());
  xcb_connection_t* c = connection->get();
  if (!connection->has_extension(xcb_xfixes_id))
    return std::unexpected(std::string("XFixes missing"));
  // The version must be announced before any other XFixes request.
  auto version = reply(c, xcb_xfixes_query_version_reply, xcb_xfixes_query_version(c, 5, 0));
  if (!version || (*version)->major_version < 2) {
    return std::unexpected(std::string("XFixes missing"));
  }
  auto atoms = SelectionAtoms::intern(c);
  if (!atoms) return std::unexpected("X atoms: " + describe(atoms.error()));

  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t events[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
  if (auto made =
          check(c, xcb_create_window_checked(c, 0, window, connection->root(), -1, -1, 1, 1, 0,
                                             XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                                             XCB_CW_EVENT_MASK, events));
      !made) {
    return std::unexpected("clipboard window: " + describe(made.error()));
  }
  if (auto selected = check(c, xcb_xfixes_select_selection_input_checked(
                                   c, window, atoms->clipboard,
                                   XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                       XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                       XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE));
      !selected) {
    return std::unexpected("clipboard window: " + describe(selected.error()));
  }
  const std::uint8_t first_event = xcb_get_extension_data(c, &xcb_xfixes_id)->first_event;
  if (!options.incr_threshold) {
    // In 4-byte units, with BIG-REQUESTS when the server has it (libxcb enables it here).
    const std::size_t max_request = std::size_t{xcb_get_maximum_request_length(c)} * 4;
    options.incr_threshold = max_request > 2 * kChangePropertyHeader
                                 ? max_request - kChangePropertyHeader
                                 : kChangePropertyHeader;
  }

  auto reader = SelectionReader::open(options.display, options.read_limits);
  if (!reader) return std::unexpected(reader.error());
  auto wake = WakeFd::create();
  if (!wake) return std::unexpected(std::string("clipboard window: eventfd failed"));
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(*connection), window, *atoms,
                                                        first_event, std::move(*reader),
                                                        std::move(*wake), options));
}

X11Clipboard::X11Clipboard(X11Connection owner_connection, xcb_window_t window,
                           SelectionAtoms atoms, std::uint8_t xfixes_first_event,
                           SelectionReader reader, WakeFd wake, const X11ClipboardOptions& options)
    : owner_connection_(std::move(owner_connection)),
      window_(window),
      atoms_(atoms),
      xfixes_first_event_(xfixes_first_event),
      options_(options),
      server_(owner_connection_.get(), window, atoms, *options.incr_threshold,
              options.transfer_stall),
      reader_(std::move(reader)),
      wake_(std::move(wake)) {
  thread_ = std::thread([this] { run(); });
}

X11Clipboard::~X11Clipboard() {
  stop_.store(true);
  wake_.signal();
  thread_.join();
}

// ---- reads (any thread, under read_mutex_) ----

std::optional<std::vector<std::string>> X11Clipboard::public_targets_locked() {
  reader_.start_operation();
  auto atoms = reader_.targets(atoms_.clipboard);
  if (!atoms) return std::nullopt;
  std::vector<std::string> names = atoms_.known_names(*atoms);
  switch (platform::clipboard_privacy(names)) {
    case platform::ClipboardPrivacy::kPublic:
      return names;
    case platform::ClipboardPrivacy::kPrivate:
      return std::nullopt;
    case platform::ClipboardPrivacy::kCheckHint:
      break;
  }
  auto hint = reader_.convert(atoms_.clipboard, atoms_.password_hint);
  // A hint the owner will not convert holds no "secret"; an owner that stopped answering
  // gives nothing at all.
  if (!hint && hint.error() != ConvertFault::kRefused) return std::nullopt;
  if (hint && platform::password_hint_is_secret(hint->data)) return std::nullopt;
  return names;
}

std::optional<std::string> X11Clipboard::read_text() {
  const std::lock_guard lock(read_mutex_);
  const auto targets = public_targets_locked();
  if (!targets) return std::nullopt;
  const std::optional<std::string_view> name = platform::choose_text_target(*targets);
  if (!name) return std::nullopt;
  const xcb_atom_t target = *name == platform::kUtf8StringTarget      ? atoms_.utf8_string
                            : *name == platform::kTextPlainUtf8Target ? atoms_.text_plain_utf8
                                                                      : xcb_atom_t{XCB_ATOM_STRING};
  auto transfer = reader_.convert(atoms_.clipboard, target);
  if (!transfer || transfer->format != 8) return std::nullopt;
  const std::string_view raw = proto::as_text(transfer->data);
  if (transfer->type == XCB_ATOM_STRING) {
    return platform::clipboard_text_from_utf8(platform::latin1_to_utf8(raw));
  }
  return platform::clipboard_text_from_utf8(raw);
}

std::optional<proto::Bytes> X11Clipboard::read_image() {
  const std::lock_guard lock(read_mutex_);
  const auto targets = public_targets_locked();
  if (!targets || platform::offers_text(*targets)) return std::nullopt;
  const auto offered = [&](std::string_view name) {
    return std::find(targets->begin(), targets->end(), name) != targets->end();
  };
  if (offered(platform::kPngTarget)) {
    auto png = reader_.convert(atoms_.clipboard, atoms_.png);
    if (png && has_png_signature(png->data) && png->data.size() <= kMaxClipboardPng) {
      return std::move(png->data);
    }
    // An owner that stopped answering is not asked again for the bitmap.
    if (!png &&
        (png.error() == ConvertFault::kNoAnswer || png.error() == ConvertFault::kConnectionLost)) {
      return std::nullopt;
    }
  }
  if (!offered(platform::kBmpTarget)) return std::nullopt;
  auto bmp = reader_.convert(atoms_.clipboard, atoms_.bmp);
  if (!bmp) return std::nullopt;
  const auto dib = platform::bmp_file_to_dib(bmp->data);
  if (!dib) return std::nullopt;
  const auto rgba = imageconv::dib_to_rgba(*dib);
  if (!rgba) return std::nullopt;
  auto png = imageconv::encode_png(*rgba);
  if (!png || png->size() > kMaxClipboardPng) return std::nullopt;
  return std::move(*png);
}

// ---- writes (any thread; the clipboard thread does the work) ----

platform::SystemStatus X11Clipboard::write_text(std::string_view text) {
  const std::string utf8 = proto::utf8_lossy(text);
  auto data = std::make_shared<const proto::Bytes>(proto::to_bytes(utf8));
  auto latin1 =
      std::make_shared<const proto::Bytes>(proto::to_bytes(platform::utf8_to_latin1(utf8)));
  auto content = std::make_shared<const ServedContent>(ServedContent{
      {atoms_.utf8_string, atoms_.utf8_string, data},
      {atoms_.text_plain_utf8, atoms_.text_plain_utf8, data},
      // ICCCM lets the owner pick TEXT's encoding; UTF-8 loses nothing.
      {atoms_.text, atoms_.utf8_string, data},
      {XCB_ATOM_STRING, XCB_ATOM_STRING, latin1},
  });
  return write(std::move(content));
}

void X11Clipboard::write_image(proto::ByteView png) {
  // Decoded with the write rules' checks (layouts, 0 or > 64000000 pixels) straight into the
  // BMP file that is served: one full copy of the pixels, not three.
  auto bmp = imageconv::png_to_bmp_file(png, imageconv::kMaxDibPixels);
  if (!bmp) return;
  auto content = std::make_shared<const ServedContent>(ServedContent{
      {atoms_.png, atoms_.png, std::make_shared<const proto::Bytes>(png.begin(), png.end())},
      {atoms_.bmp, atoms_.bmp, std::make_shared<const proto::Bytes>(std::move(*bmp))},
  });
  (void)write(std::move(content));
}

platform::SystemStatus X11Clipboard::write(std::shared_ptr<const ServedContent> content) {
  const std::lock_guard serial(write_mutex_);
  auto command = std::make_shared<WriteCommand>();
  command->content = std::move(content);
  std::future<platform::SystemStatus> done = command->done.get_future();
  {
    const std::lock_guard lock(command_mutex_);
    if (thread_ended_) return ENOTCONN;
    commands_.push_back(command);
  }
  wake_.signal();
  if (done.wait_for(options_.write_wait) != std::future_status::ready) {
    const std::lock_guard lock(command_mutex_);
    // Still queued: withdrawn, so that a late ownership does not follow a reported failure.
    std::erase(commands_, command);
    return ETIMEDOUT;
  }
  return done.get();
}

// ---- the clipboard thread ----

void X11Clipboard::run() {
  proto::set_current_thread_name("vc-clipboard");
  xcb_connection_t* c = owner_connection_.get();
  while (!stop_.load()) {
    while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(c)}) handle_event(*event);
    if (owner_connection_.broken()) {
      log("clipboard: the X connection was lost");
      break;
    }
    std::shared_ptr<WriteCommand> command;
    {
      const std::lock_guard lock(command_mutex_);
      if (!commands_.empty()) {
        command = std::move(commands_.front());
        commands_.pop_front();
      }
    }
    if (command) {
      take_ownership(*command);
      continue;
    }
    const auto now = Clock::now();
    server_.expire(now);
    int timeout = -1;
    if (const auto next = server_.next_deadline()) {
      timeout = static_cast<int>(std::max<std::int64_t>(
          1, std::chrono::ceil<std::chrono::milliseconds>(*next - now).count()));
    }
    xcb_flush(c);
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN) != 0) wake_.drain();
  }
  const std::lock_guard lock(command_mutex_);
  thread_ended_ = true;
  for (const auto& command : commands_) command->done.set_value(ENOTCONN);
  commands_.clear();
}

void X11Clipboard::handle_event(const xcb_generic_event_t& event) {
  const std::uint8_t code = event_code(event);
  switch (code) {
    case XCB_SELECTION_REQUEST:
      server_.on_request(reinterpret_cast<const xcb_selection_request_event_t&>(event));
      return;
    case XCB_SELECTION_CLEAR: {
      const auto& clear = reinterpret_cast<const xcb_selection_clear_event_t&>(event);
      // A clear that was on its way while the host took the selection again is stale.
      if (clear.selection == atoms_.clipboard && !owns_clipboard()) server_.withdraw();
      return;
    }
    case XCB_PROPERTY_NOTIFY:
      server_.on_property_notify(reinterpret_cast<const xcb_property_notify_event_t&>(event));
      return;
    default:
      break;
  }
  if (code != xfixes_first_event_ + XCB_XFIXES_SELECTION_NOTIFY) return;  // errors included
  const auto& notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
  if (notify.selection != atoms_.clipboard) return;
  if (notify.subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER && notify.owner == window_) {
    const auto own =
        std::find(own_timestamps_.begin(), own_timestamps_.end(), notify.selection_timestamp);
    if (own != own_timestamps_.end()) {
      own_timestamps_.erase(own);  // counted when the write took ownership
      return;
    }
  }
  sequence_.fetch_add(1, std::memory_order_acq_rel);
}

void X11Clipboard::take_ownership(WriteCommand& command) {
  xcb_connection_t* c = owner_connection_.get();
  const auto lost_or = [&](platform::SystemStatus otherwise) {
    return owner_connection_.broken() ? platform::SystemStatus{ENOTCONN} : otherwise;
  };
  // ICCCM 2.1: ownership is taken with the time of an event, never CurrentTime, so that
  // requests and clears can be told apart from those of an earlier ownership.
  const std::optional<xcb_timestamp_t> time = server_time();
  if (!time) {
    command.done.set_value(lost_or(ETIMEDOUT));
    return;
  }
  xcb_set_selection_owner(c, window_, atoms_.clipboard, *time);
  if (!owns_clipboard()) {
    command.done.set_value(lost_or(EBUSY));
    return;
  }
  server_.offer(std::move(command.content), *time);
  own_timestamps_.push_back(*time);
  if (own_timestamps_.size() > kOwnTimestamps) own_timestamps_.pop_front();
  sequence_.fetch_add(1, std::memory_order_acq_rel);
  command.done.set_value(0);
}

// A server timestamp: the time of the PropertyNotify that appending nothing to a property of
// our window produces (ICCCM 2.1). Other events that arrive meanwhile are handled as usual.
std::optional<xcb_timestamp_t> X11Clipboard::server_time() {
  xcb_connection_t* c = owner_connection_.get();
  xcb_change_property(c, XCB_PROP_MODE_APPEND, window_, atoms_.stamp_property, XCB_ATOM_INTEGER, 32,
                      0, nullptr);
  xcb_flush(c);
  // Half the caller's wait, so that a write the caller gave up on is not made afterwards.
  const auto deadline = Clock::now() + options_.write_wait / 2;
  while (XcbPtr<xcb_generic_event_t> event = wait_for_event(c, deadline)) {
    if (event_code(*event) == XCB_PROPERTY_NOTIFY) {
      const auto& notify = *reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
      if (notify.window == window_ && notify.atom == atoms_.stamp_property) return notify.time;
    }
    handle_event(*event);
  }
  return std::nullopt;
}

bool X11Clipboard::owns_clipboard() {
  xcb_connection_t* c = owner_connection_.get();
  auto owner =
      reply(c, xcb_get_selection_owner_reply, xcb_get_selection_owner(c, atoms_.clipboard));
  return owner && (*owner)->owner == window_;
}

}  // namespace pellux::host::linux_x11
