/*
 * Runs an SDL event loop that turns local input into session messages and draws what the session
 * has received. Each pass handles the queued events, sends the summed wheel steps, takes over a
 * new frame, cursor shape, audio format and clipboard text, reports phase changes, and then
 * redraws if something happened or the last drawing is old. Textures belong to the renderer, so
 * that work stays in the loop, while other threads meet it at two points: the wake callback and
 * the audio callback. open() must succeed before the rest, and the wake callback is set before the
 * session starts.
 */
#include "viewer_window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <SDL2/SDL_ttf.h>

#include <cstdio>
#include <utility>
#include <iostream>

#include <fmt/format.h>

#include "key_map.h"
#include "letterbox.h"
#include "scroll.h"

namespace pellux::viewer {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Fonts tried when --font is not given (Debian's fonts-dejavu-core first).
constexpr const char* kFontCandidates[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
    "C:\\Windows\\Fonts\\segoeui.ttf",
};

// Lets a unique_ptr own an SDL texture. The texture has to go before its renderer, because
// SDL_DestroyRenderer frees the textures that are left and a later destroy would touch freed
// memory.
struct TextureFree {
  void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};
using TexturePtr = std::unique_ptr<SDL_Texture, TextureFree>;

// Keeps references to the options and the session, so both must outlive it. The audio callback
// also holds a pointer to the session until the device is closed.
class Window {
 public:
  Window(const ViewerOptions& options, NetSession& session) : o_(options), s_(session) {}
  // Also cleans up after an open() that stopped halfway, hence the null checks. The order matters:
  // fonts before TTF_Quit, textures before the renderer, the renderer before the window. Left to
  // the member destructors, the textures would be freed after the renderer had gone.
  ~Window() {
    // TTF_CloseFont returns void, so the comma supplies the value that && needs; a null font skips
    // the call.
    big_font_ && (TTF_CloseFont(big_font_), true);
    font_ && (TTF_CloseFont(font_), true);
    picture_.reset();
    cursor_.reset();
    if (audio_ != 0) SDL_CloseAudioDevice(audio_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    if (ttf_) TTF_Quit();
    SDL_Quit();
  }

  int run();

 private:
  bool open();
  void handle(const SDL_Event& e);
  void key_event(const SDL_KeyboardEvent& k, bool down);
  void release_all();
  void draw();
  void draw_text(TTF_Font* font, const std::string& text, int x, int y, SDL_Color colour,
                 bool centred = false);
  bool update_picture();  // true when a new picture arrived
  void update_cursor();
  void update_audio();
  void sync_clipboard();
  void send_pointer(int wx, int wy);
  Rect picture_rect() const;

  const ViewerOptions& o_;
  NetSession& s_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  bool ttf_ = false;
  TTF_Font* font_ = nullptr;
  TTF_Font* big_font_ = nullptr;
  // Null until the first frame arrives, which also keeps pointer moves from being sent. The size
  // and layout below describe this texture and decide whether the next frame can reuse it.
  TexturePtr picture_;
  int picture_w_ = 0, picture_h_ = 0;
  PlaneLayout picture_layout_ = PlaneLayout::Yuv420;
  TexturePtr cursor_;
  int cursor_w_ = 0, cursor_h_ = 0;
  // The cursor's hot spot in the pixels of its own image; draw() scales it together with the
  // image.
  double hot_x_ = 0, hot_y_ = 0;
  // 0 means not opened yet; the value -1 marks a failed attempt, so that update_audio() does not
  // try again on each pass.
  SDL_AudioDeviceID audio_ = 0;
  bool overlay_ = false;
  // Set once the loop has seen the Streaming phase and never cleared; it decides the exit status
  // and whether a later stream is reported as "streaming again".
  bool streamed_ = false;
  Uint32 wake_event_ = 0;
  Clock::time_point last_draw_{};
  bool quit_ = false;
  bool text_follows_key_ = false;  // the next SDL_TEXTINPUT repeats a key already sent
  ScrollAccumulator scroll_;
  std::string last_clipboard_;     // the text both sides have, so neither echoes it
  // The zero time point makes the first look due at once.
  Clock::time_point next_clipboard_look_{};
  // The window takes the stream's size once; after that a new resolution leaves the size the user
  // chose alone.
  bool sized_to_stream_ = false;
  bool announced_stream_ = false;
  // The overlay's counters, sampled once a second.
  Counters last_counters_{};
  Clock::time_point last_sample_ = Clock::now();
  double fps_ = 0, kbps_ = 0, decode_ms_ = 0;
  std::size_t display_index_ = 0;
};

// Returns 1 without starting the session if the window cannot be opened. A failed connection does
// not end the loop: the window keeps showing the error until the user closes it.
int Window::run() {
  if (!open()) return 1;
  if (o_.fit) {
    // The host fits its resolution to the screen the window is on (or the full screen).
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(window_), &usable) == 0 && usable.w > 0) {
      s_.set_fit_size(usable.w, usable.h);
    }
  }
  // The network starts once the window can show what it finds, and wakes it when there is
  // something new (SDL_PushEvent may be called from any thread).
  wake_event_ = SDL_RegisterEvents(1);
  // SDL_RegisterEvents returns the largest Uint32 when no event numbers are left. Then no callback
  // is set and the loop still picks up network news when its 100 ms wait runs out.
  if (wake_event_ != static_cast<Uint32>(-1)) {
    const Uint32 type = wake_event_;
    // The type is captured by value, so the callback does not touch this object from another
    // thread. The event itself carries nothing and handle() ignores it; its arrival is what ends
    // the wait.
    s_.set_wake([type] {
      // One pending wake-up is enough; more would only fill the queue.
      if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, type, type) > 0) return;
      SDL_Event e{};
      e.type = type;
      SDL_PushEvent(&e);
    });
  }
  s_.start();
  bool reported_failure = false;
  Phase last_phase = Phase::Connecting;
  while (!quit_) {
    SDL_Event e;
    // Woken by input, by the network (a picture, the cursor, a state) or at the latest for the
    // clipboard look and the overlay's counters.
    bool dirty = false;
    // The first event ends the wait and the inner loop empties the queue, so a burst of mouse
    // moves costs one redraw instead of one each.
    if (SDL_WaitEventTimeout(&e, 100)) {
      dirty = true;
      handle(e);
      while (SDL_PollEvent(&e)) handle(e);
    }
    // Taken after the queue is empty, so the touchpad steps of one pass go out as a single scroll
    // event; steps that cancel out send nothing.
    if (auto scroll = scroll_.take()) s_.send_input(*scroll);
    dirty |= update_picture();
    update_cursor();
    update_audio();
    sync_clipboard();
    const Phase phase = s_.phase();
    if (phase != last_phase) {
      last_phase = phase;
      // Tested before streamed_ is set, so the first stream does not count as a return.
      if (phase == Phase::Streaming && streamed_) std::cout << "streaming again" << std::endl;
      if (phase == Phase::Streaming) streamed_ = true;
      // One line per change on standard output, for scripts that drive the viewer.
      if (phase == Phase::ChoosePairing) {
        std::cout << fmt::format("pairing with {}, number {}", s_.host_name(), s_.sas()) << std::endl;
      } else if (phase == Phase::Pairing) {
        std::cout << "waiting for the answer on the computer" << std::endl;
      } else if (phase == Phase::Waiting) {
        std::cout << "reconnecting: " << s_.status_text() << std::endl;
      }
    }
    // Failed is a lasting state that this loop sees on each pass, so the flag keeps the error to
    // one report.
    if (phase == Phase::Failed && !reported_failure) {
      reported_failure = true;
      std::cerr << "pellux-viewer: " << s_.final_error() << "\n";
      std::cout << "failed: " << s_.final_error() << std::endl;
    }
    const auto now = Clock::now();
    // Without events or a new picture the 100 ms waits bring a redraw at about every third pass,
    // which is enough for status texts and the overlay.
    if (dirty || now - last_draw_ >= 250ms) {
      last_draw_ = now;
      draw();
    }
  }
  release_all();
  // A viewer that never showed the desktop failed, whether the connection or the user ended it.
  return streamed_ && s_.phase() != Phase::Failed ? 0 : 1;
}

// Returns false if there is no window or no renderer, and the destructor then frees what was made.
// Missing sound or fonts do not stop the viewer.
bool Window::open() {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_EVENTS) != 0) {
    // No sound device is no reason to show no picture.
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      std::cerr << "pellux-viewer: cannot open a window: " << SDL_GetError() << "\n";
      return false;
    }
  }
  // The host encodes BT.709, limited range; the texture upload converts on the GPU.
  SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_BT709);
  // SDL reads this hint when a texture is created, so it has to be set before the first picture
  // arrives.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  // 640x360 is a provisional size; update_picture() changes it when the first frame tells the
  // stream's size. With high DPI allowed, the output may have more pixels than the window has
  // points, so the two sizes must not be mixed.
  window_ = SDL_CreateWindow(fmt::format("pellux-viewer — {}", client::to_string(o_.target)).c_str(),
                             SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 360,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                                 (o_.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0));
  if (window_ == nullptr) {
    std::cerr << "pellux-viewer: cannot open a window: " << SDL_GetError() << "\n";
    return false;
  }
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
  if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (renderer_ == nullptr) {
    std::cerr << "pellux-viewer: cannot draw in the window: " << SDL_GetError() << "\n";
    return false;
  }
  if (TTF_Init() == 0) {
    ttf_ = true;
    std::vector<std::string> fonts;
    if (o_.font) fonts.push_back(o_.font->string());
    for (const char* f : kFontCandidates) fonts.emplace_back(f);
    // The first file that opens at size 16 wins, with the one from --font tried first. The big
    // font comes from the same file and may still be null, which draw_text() accepts.
    for (const std::string& f : fonts) {
      font_ = TTF_OpenFont(f.c_str(), 16);
      if (font_ != nullptr) {
        big_font_ = TTF_OpenFont(f.c_str(), 72);
        break;
      }
    }
  }
  if (font_ == nullptr) std::cerr << "pellux-viewer: no font found; the window shows no text\n";
  SDL_SysWMinfo info;
  // SDL_GetWindowWMInfo needs the caller's SDL version in the struct before the call and fails
  // without it.
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11) {
    std::cout << fmt::format("window 0x{:x}", static_cast<unsigned long>(info.info.x11.window)) << std::endl;
  }
  SDL_StartTextInput();
  SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
  return true;
}

// In output pixels, not window points. It is empty while the window has no area or no picture has
// come.
Rect Window::picture_rect() const {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  return fit_picture(w, h, picture_w_, picture_h_);
}

// Scales window points to output pixels, then turns them into fractions of the picture. For
// example, a 400x300 window with an 800x600 output has a scale of 2: with a 1920x1080 picture at
// {0, 75, 800, 450}, point (200, 150) becomes pixel (400, 300) and is sent as 400.5/800 and
// 225.5/450. A point on the bars is sent too, moved to the nearest picture edge.
void Window::send_pointer(int wx, int wy) {
  if (!picture_) return;
  // Window coordinates are in points; the picture rectangle is in output pixels.
  int ww = 0, wh = 0, ow = 0, oh = 0;
  SDL_GetWindowSize(window_, &ww, &wh);
  SDL_GetRendererOutputSize(renderer_, &ow, &oh);
  const double sx = ww > 0 ? static_cast<double>(ow) / ww : 1, sy = wh > 0 ? static_cast<double>(oh) / wh : 1;
  const PicturePoint p = picture_point(picture_rect(), wx * sx, wy * sy);
  s_.send_input(proto::input::MoveTo{p.x, p.y});
}

// Sent when the window loses the focus and when the loop ends, so that keys and buttons do not
// depend on a release this window may not see.
void Window::release_all() { s_.send_input(proto::input::ReleaseAll{}); }

// The order decides who gets a key: the viewer's own keys first, then the pairing screen, then the
// Ctrl+Alt shortcuts, and what is left goes to the host.
void Window::key_event(const SDL_KeyboardEvent& k, bool down) {
  const SDL_Keycode sym = k.keysym.sym;
  const Uint16 mod = k.keysym.mod;
  // The viewer's own keys; they do not reach the host.
  if (down && sym == SDLK_F1) {
    overlay_ = !overlay_;
    return;
  }
  if (down && sym == SDLK_F11) {
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    return;
  }
  // The presses were kept from the host, so their releases are too.
  if (!down && (sym == SDLK_F1 || sym == SDLK_F11)) return;
  // While the user compares the numbers, keys answer the question here and none of them reaches
  // the host.
  if (s_.phase() == Phase::ChoosePairing) {
    if (!down) return;
    if (sym == SDLK_RETURN || sym == SDLK_p) s_.choose_pairing({});
    // --grant sets the minutes; without it the request is for 60.
    if (sym == SDLK_h) s_.choose_pairing({.grant_minutes = o_.grant_minutes.value_or(60)});
    if (sym == SDLK_ESCAPE) quit_ = true;
    return;
  }
  const bool ctrl_alt = (mod & KMOD_CTRL) != 0 && (mod & KMOD_ALT) != 0;
  if (down && ctrl_alt && sym == SDLK_d) {  // the next display
    const auto displays = s_.displays();
    if (displays.size() > 1) {
      // Wraps around: with three displays the index goes 0, 1, 2, 0. The list is fetched anew on
      // each press, and the modulo keeps the index in range if it has become shorter.
      display_index_ = (display_index_ + 1) % displays.size();
      s_.restart_stream(displays[display_index_].id, std::nullopt);
    }
    return;
  }
  if (down && ctrl_alt && sym == SDLK_r) {  // fit the host's resolution to the window
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    s_.restart_stream(std::nullopt, std::make_pair(w, h));
    return;
  }
  // Looked up by scancode, the key's physical place, so the local keyboard layout does not change
  // what is sent. Keys without an entry are dropped.
  const auto usage = hid_usage_of(k.keysym.scancode);
  if (!usage) return;
  s_.send_input(proto::input::Key{*usage, down});
  // A key that types a character also brings an SDL_TEXTINPUT; the key already typed it.
  if (down) {
    const bool command = (mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) != 0;
    // True for keycodes from the space up to the first non-character key, without Delete (127).
    // Shift is not among the command keys: Shift+A still brings text that must be swallowed, while
    // Ctrl+C clears the flag.
    text_follows_key_ = !command && sym >= 0x20 && sym < SDLK_CAPSLOCK && sym != SDLK_DELETE;
  }
}

void Window::handle(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      quit_ = true;
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) release_all();
      break;
    case SDL_KEYDOWN:
      key_event(e.key, true);
      break;
    case SDL_KEYUP:
      key_event(e.key, false);
      break;
    case SDL_TEXTINPUT:
      // Swallows one text event for the key press just sent, otherwise the character would be
      // typed twice. Text without such a key goes to the host while it streams.
      if (text_follows_key_) {
        text_follows_key_ = false;
      } else if (s_.phase() == Phase::Streaming) {
        s_.send_input(proto::input::Text{e.text.text});  // from an input method
      }
      break;
    case SDL_MOUSEMOTION:
      send_pointer(e.motion.x, e.motion.y);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      // The host counts left 0, right 1, middle 2, unlike SDL, where middle comes before right.
      // Other buttons stay at -1 and are ignored.
      std::int64_t button = -1;
      if (e.button.button == SDL_BUTTON_LEFT) button = 0;
      if (e.button.button == SDL_BUTTON_RIGHT) button = 1;
      if (e.button.button == SDL_BUTTON_MIDDLE) button = 2;
      if (button < 0) break;
      send_pointer(e.button.x, e.button.y);  // the press lands where the pointer is now
      s_.send_input(proto::input::Button{button, e.type == SDL_MOUSEBUTTONDOWN});
      break;
    }
    case SDL_MOUSEWHEEL:
      scroll_.add(e.wheel.preciseX, e.wheel.preciseY, e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED);
      break;
    case SDL_DROPFILE:
      if (e.drop.file != nullptr) {
        s_.send_file(std::filesystem::u8path(e.drop.file));
        std::cout << "dropped " << e.drop.file << std::endl;
        // SDL hands the path string over to the program, which has to free it.
        SDL_free(e.drop.file);
      }
      break;
    case SDL_CLIPBOARDUPDATE:
      // Makes the next look due at once instead of up to half a second later.
      next_clipboard_look_ = {};
      break;
    default:
      break;
  }
}

// last_clipboard_ stops echoes. If the host sends "a", it is stored and set here, and reading "a"
// back sends nothing; when the user then copies "b", that differs, so it is stored and sent. Empty
// text is not sent.
void Window::sync_clipboard() {
  if (s_.phase() != Phase::Streaming) return;
  if (auto from_host = s_.take_host_clipboard()) {
    last_clipboard_ = *from_host;
    SDL_SetClipboardText(from_host->c_str());
  }
  // SDL reports clipboard changes of other programs only on some systems, so it is also read
  // twice a second.
  const auto now = Clock::now();
  if (now < next_clipboard_look_) return;
  next_clipboard_look_ = now + 500ms;
  if (!SDL_HasClipboardText()) return;
  char* text = SDL_GetClipboardText();
  if (text == nullptr) return;
  std::string local(text);
  SDL_free(text);
  if (!local.empty() && local != last_clipboard_) {
    last_clipboard_ = local;
    s_.send_clipboard(local);
  }
}

// Returns false when there is no new frame or no texture for it. The texture is kept from frame to
// frame and made anew when the size or the plane layout changes.
bool Window::update_picture() {
  auto frame = s_.take_frame();
  if (!frame) return false;
  if (!picture_ || frame->width != picture_w_ || frame->height != picture_h_ ||
      frame->layout != picture_layout_) {
    const Uint32 format = frame->layout == PlaneLayout::Nv12 ? SDL_PIXELFORMAT_NV12 : SDL_PIXELFORMAT_IYUV;
    picture_.reset(SDL_CreateTexture(renderer_, format, SDL_TEXTUREACCESS_STREAMING, frame->width, frame->height));
    picture_w_ = frame->width;
    picture_h_ = frame->height;
    picture_layout_ = frame->layout;
    if (!sized_to_stream_ && !o_.fullscreen) {
      sized_to_stream_ = true;
      // The stream's own size when the screen has room for it, else the largest that fits.
      SDL_Rect usable{0, 0, picture_w_, picture_h_};
      if (SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(window_), &usable) != 0 ||
          usable.w <= 0 || usable.h <= 0) {
        usable = SDL_Rect{0, 0, picture_w_, picture_h_};
      }
      // The box is the smaller of screen and stream on each side, so the picture is never
      // enlarged. A 1920x1080 stream on a usable area of 800x600 gets a box of 800x600 and a
      // window of 800x450, without bars.
      const Rect r = fit_picture(std::min(usable.w, picture_w_), std::min(usable.h, picture_h_),
                                 picture_w_, picture_h_);
      SDL_SetWindowSize(window_, r.width, r.height);
      SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
      std::cout << fmt::format("screen {}x{}, window {}x{}", usable.w, usable.h, r.width, r.height) << std::endl;
    }
  }
  // Creating the texture failed. The pointer is still null, so the next frame tries again.
  if (!picture_) return false;
  // NV12 has two planes, brightness and interleaved colour; the other layout has three, with each
  // colour part on its own.
  if (frame->layout == PlaneLayout::Nv12) {
    SDL_UpdateNVTexture(picture_.get(), nullptr, frame->planes[0].data(), frame->pitches[0],
                        frame->planes[1].data(), frame->pitches[1]);
  } else {
    SDL_UpdateYUVTexture(picture_.get(), nullptr, frame->planes[0].data(), frame->pitches[0],
                         frame->planes[1].data(), frame->pitches[1], frame->planes[2].data(),
                         frame->pitches[2]);
  }
  if (!announced_stream_) {
    announced_stream_ = true;
    std::cout << fmt::format("streaming {}x{} ({} decoding)", picture_w_, picture_h_,
                             s_.decoding_in_hardware() ? "VA-API" : "software")
              << std::endl;
  }
  return true;
}

// Does its work when a new shape has come; otherwise the old texture and hot spot stay in use. A
// shape without area is ignored.
void Window::update_cursor() {
  auto shape = s_.take_cursor_shape();
  if (!shape || shape->image.width <= 0 || shape->image.height <= 0) return;
  cursor_.reset(SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC,
                                  shape->image.width, shape->image.height));
  if (!cursor_) return;
  SDL_SetTextureBlendMode(cursor_.get(), SDL_BLENDMODE_BLEND);
  SDL_UpdateTexture(cursor_.get(), nullptr, shape->image.rgba.data(), shape->image.width * 4);
  cursor_w_ = shape->image.width;
  cursor_h_ = shape->image.height;
  hot_x_ = shape->hot_x;
  hot_y_ = shape->hot_y;
  // The host's cursor is drawn in the picture; the local one would only be in the way.
  SDL_ShowCursor(SDL_DISABLE);
}

// Called on each pass because the format is not known until the session has it. Once a device is
// open, or opening has failed, it returns at once.
void Window::update_audio() {
  if (audio_ != 0 || !o_.audio || (SDL_WasInit(SDL_INIT_AUDIO) == 0)) return;
  const auto format = s_.audio_format();
  if (!format) return;
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(format->first);
  want.format = AUDIO_S16LSB;
  want.channels = format->second;
  // 10 ms blocks: small enough for a low delay, and whole milliseconds, which SDL's timed
  // drivers (disk, dummy) sleep by, so they do not run faster than the host's clock.
  want.samples = static_cast<Uint16>(std::max<std::uint32_t>(64, format->first / 100));
  want.userdata = &s_;
  // Runs on SDL's audio thread, at the same time as the main loop. SDL counts bytes and the
  // session 16-bit samples, hence the half: 480 stereo frames are 1920 bytes, or 960 samples.
  want.callback = [](void* user, Uint8* stream, int len) {
    auto* session = static_cast<NetSession*>(user);
    session->pull_audio({reinterpret_cast<std::int16_t*>(stream), static_cast<std::size_t>(len) / 2});
  };
  SDL_AudioSpec have{};
  // The last 0 allows no change of format, so SDL converts where the device differs and the
  // callback can rely on what was asked for.
  audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (audio_ == 0) {
    std::cerr << "pellux-viewer: no sound: " << SDL_GetError() << "\n";
    audio_ = static_cast<SDL_AudioDeviceID>(-1);  // not asked again
    return;
  }
  // SDL opens devices paused; the callback is not run until this call.
  SDL_PauseAudioDevice(audio_, 0);
}

// Without a font or text it does nothing, so callers need not check. With centred set, x is the
// middle of the text: a 100 pixel wide line at x 400 starts at 350. y is the top in both cases.
void Window::draw_text(TTF_Font* font, const std::string& text, int x, int y, SDL_Color colour, bool centred) {
  if (font == nullptr || text.empty()) return;
  SDL_Surface* surface = TTF_RenderUTF8_Blended(font, text.c_str(), colour);
  if (surface == nullptr) return;
  TexturePtr texture(SDL_CreateTextureFromSurface(renderer_, surface));
  SDL_Rect to{centred ? x - surface->w / 2 : x, y, surface->w, surface->h};
  SDL_FreeSurface(surface);
  if (texture) SDL_RenderCopy(renderer_, texture.get(), nullptr, &to);
}

// Paints the whole window anew from back to front: picture, cursor, phase screen, transfer bar,
// overlay. All coordinates are output pixels.
void Window::draw() {
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  const SDL_Color white{255, 255, 255, 255}, grey{180, 180, 180, 255};
  const Phase phase = s_.phase();
  const Rect r = picture_rect();
  // In Waiting and Starting the last picture stays up behind the status band, so a reconnect or a
  // display change does not blank the window.
  if (picture_ && (phase == Phase::Streaming || phase == Phase::Waiting || phase == Phase::Starting)) {
    const SDL_Rect to{r.x, r.y, r.width, r.height};
    SDL_RenderCopy(renderer_, picture_.get(), nullptr, &to);
    const proto::CursorState c = s_.cursor_state();
    if (cursor_ && c.visible) {
      const WindowPoint p = window_point(r, c.x, c.y);
      // The cursor shrinks or grows with the picture. At 800 pixels for a 1920 wide stream, a hot
      // spot at 12 moves the image 5 pixels left and a 24 pixel wide cursor is drawn 10 wide; the
      // lower limit of 1 keeps a tiny one visible.
      const double scale = static_cast<double>(r.width) / std::max(1, picture_w_);
      const SDL_Rect cur{static_cast<int>(p.x - hot_x_ * scale), static_cast<int>(p.y - hot_y_ * scale),
                         std::max(1, static_cast<int>(cursor_w_ * scale)), std::max(1, static_cast<int>(cursor_h_ * scale))};
      SDL_RenderCopy(renderer_, cursor_.get(), nullptr, &cur);
    }
  }
  switch (phase) {
    case Phase::ChoosePairing:
      draw_text(font_, s_.status_text(), w / 2, h / 2 - 120, white, true);
      draw_text(big_font_, s_.sas(), w / 2, h / 2 - 80, white, true);
      draw_text(font_, "Check that the computer shows the same number.", w / 2, h / 2 + 10, grey, true);
      draw_text(font_, "Enter: pair this device    H: ask for one hour of help    Esc: quit", w / 2,
                h / 2 + 40, grey, true);
      break;
    case Phase::Pairing:
      draw_text(big_font_, s_.sas(), w / 2, h / 2 - 80, white, true);
      draw_text(font_, s_.status_text(), w / 2, h / 2 + 20, white, true);
      break;
    case Phase::Failed:
      draw_text(font_, "The connection failed:", w / 2, h / 2 - 30, white, true);
      draw_text(font_, s_.status_text(), w / 2, h / 2, SDL_Color{255, 140, 120, 255}, true);
      draw_text(font_, "Close the window to quit.", w / 2, h / 2 + 30, grey, true);
      break;
    case Phase::Connecting:
    case Phase::Starting:
    case Phase::Waiting: {
      SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
      SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 160);
      const SDL_Rect band{0, h / 2 - 20, w, 40};
      SDL_RenderFillRect(renderer_, &band);
      draw_text(font_, s_.status_text(), w / 2, h / 2 - 10, white, true);
      break;
    }
    case Phase::Streaming:
      break;
  }
  if (auto t = s_.transfer()) {
    const SDL_Rect back{20, h - 50, w - 40, 30};
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 180);
    SDL_RenderFillRect(renderer_, &back);
    // An empty file counts as complete, which avoids dividing zero by zero.
    const double part = t->size == 0 ? 1.0 : static_cast<double>(t->sent) / static_cast<double>(t->size);
    const SDL_Rect bar{20, h - 50, static_cast<int>((w - 40) * part), 30};
    SDL_SetRenderDrawColor(renderer_, 40, 120, 220, 200);
    SDL_RenderFillRect(renderer_, &bar);
    const std::string label = t->result.empty()
                                  ? fmt::format("{}: {:.0f} %", t->name, part * 100)
                                  : fmt::format("{}: {}", t->name, t->result);
    draw_text(font_, label, 30, h - 45, white);
  }
  const auto now = Clock::now();
  // Sampled even while the overlay is hidden, so that F1 shows current figures at once. Dividing
  // by the measured time keeps the rates right when a redraw comes late: 1,250,000 bytes in one
  // second are 10,000 kbit/s, in two seconds 5,000.
  if (now - last_sample_ >= 1s) {
    const Counters c = s_.counters();
    const double seconds = std::chrono::duration<double>(now - last_sample_).count();
    const std::uint64_t frames = c.frames - last_counters_.frames;
    fps_ = static_cast<double>(frames) / seconds;
    kbps_ = static_cast<double>(c.video_bytes - last_counters_.video_bytes) * 8 / 1000 / seconds;
    decode_ms_ = frames > 0 ? (c.decode_ms_total - last_counters_.decode_ms_total) / static_cast<double>(frames) : 0;
    last_counters_ = c;
    last_sample_ = now;
  }
  if (overlay_) {
    const Counters c = s_.counters();
    const std::string lines[] = {
        fmt::format("{:.0f} fps", fps_),
        fmt::format("{:.0f} kbit/s (target {})", kbps_, c.target_kbps),
        fmt::format("decode {:.2f} ms ({})", decode_ms_, s_.decoding_in_hardware() ? "VA-API" : "software"),
        fmt::format("round trip {:.1f} ms", c.rtt_ms),
        fmt::format("{}x{}", picture_w_, picture_h_),
    };
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 170);
    // The 5 here and in the loop below must match the number of lines above, each 20 pixels high.
    const SDL_Rect back{8, 8, 260, 8 + 20 * 5};
    SDL_RenderFillRect(renderer_, &back);
    for (int i = 0; i < 5; ++i) draw_text(font_, lines[i], 14, 12 + 20 * i, white);
  }
  SDL_RenderPresent(renderer_);
}

}  // namespace

// The window is destroyed before this returns, also when opening failed, so the audio callback has
// stopped while the caller's session still exists.
int run_window(const ViewerOptions& options, NetSession& session) {
  Window window(options, session);
  return window.run();
}

}  // namespace pellux::viewer
