// One generic decoder and encoder driven by a field table per record: the table lists the
// wire keys in order with the member each maps to, so the order of output, the positional
// array form and the required/optional split (from std::optional) all come from one place.
#include "msg/codec.h"

#include <array>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/encoding.h"
#include "msg/json_reader.h"
#include "msg/json_text.h"

namespace pellux::proto {

namespace {

using json::Reader;

// ---- field tables ------------------------------------------------------------------------

template <auto M>
struct MemberOf;
template <class C, class V, V C::*M>
struct MemberOf<M> {
  using Value = V;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

enum class WhenAbsent { Omit, Null };

template <auto M>
struct Field {
  static constexpr auto kMember = M;
  static constexpr bool kOptional = IsOptional<typename MemberOf<M>::Value>::value;
  std::string_view name;
  WhenAbsent absent = WhenAbsent::Omit;
};

// Record<T>::kExpecting names the record in type errors; kFields is the wire order.
template <class T>
struct Record;

template <>
struct Record<ClientHello> {
  static constexpr std::string_view kExpecting = "struct ClientHello";
  static constexpr auto kFields = std::tuple{
      Field<&ClientHello::device_name>{"deviceName"}, Field<&ClientHello::model>{"model"},
      Field<&ClientHello::protocol_version>{"protocolVersion"}};
};

template <>
struct Record<PairRequest> {
  static constexpr std::string_view kExpecting = "struct PairRequest";
  static constexpr auto kFields = std::tuple{Field<&PairRequest::device_name>{"deviceName"},
                                             Field<&PairRequest::model>{"model"},
                                             Field<&PairRequest::grant_minutes>{"grantMinutes"}};
};

template <>
struct Record<VirtualDisplayRequest> {
  static constexpr std::string_view kExpecting = "struct VirtualDisplayRequest";
  static constexpr auto kFields = std::tuple{Field<&VirtualDisplayRequest::width>{"width"},
                                             Field<&VirtualDisplayRequest::height>{"height"},
                                             Field<&VirtualDisplayRequest::name>{"name"}};
};

template <>
struct Record<StreamConfig> {
  static constexpr std::string_view kExpecting = "struct StreamConfig";
  static constexpr auto kFields =
      std::tuple{Field<&StreamConfig::max_width>{"maxWidth"},
                 Field<&StreamConfig::max_height>{"maxHeight"},
                 Field<&StreamConfig::fps>{"fps"},
                 Field<&StreamConfig::bitrate_kbps>{"bitrateKbps"},
                 Field<&StreamConfig::codec>{"codec"},
                 Field<&StreamConfig::adaptive_bitrate>{"adaptiveBitrate"},
                 Field<&StreamConfig::audio>{"audio"},
                 Field<&StreamConfig::start_bitrate_kbps>{"startBitrateKbps"},
                 Field<&StreamConfig::virtual_display>{"virtualDisplay"},
                 Field<&StreamConfig::display_id>{"displayID"}};
};

template <>
struct Record<BitrateUpdate> {
  static constexpr std::string_view kExpecting = "struct BitrateUpdate";
  static constexpr auto kFields = std::tuple{Field<&BitrateUpdate::bitrate_kbps>{"bitrateKbps"},
                                             Field<&BitrateUpdate::adaptive>{"adaptive"}};
};

template <>
struct Record<ClientStats> {
  static constexpr std::string_view kExpecting = "struct ClientStats";
  static constexpr auto kFields =
      std::tuple{Field<&ClientStats::fps>{"fps"}, Field<&ClientStats::rtt_ms>{"rttMs"}};
};

template <>
struct Record<ClipboardMessage> {
  static constexpr std::string_view kExpecting = "struct ClipboardMessage";
  static constexpr auto kFields = std::tuple{Field<&ClipboardMessage::text>{"text"}};
};

template <>
struct Record<WakeRequest> {
  static constexpr std::string_view kExpecting = "struct WakeRequest";
  static constexpr auto kFields = std::tuple{Field<&WakeRequest::mac_addresses>{"macAddresses"}};
};

template <>
struct Record<FileOffer> {
  static constexpr std::string_view kExpecting = "struct FileOffer";
  static constexpr auto kFields =
      std::tuple{Field<&FileOffer::id>{"id"}, Field<&FileOffer::name>{"name"},
                 Field<&FileOffer::size>{"size"}};
};

template <>
struct Record<FileDone> {
  static constexpr std::string_view kExpecting = "struct FileDone";
  static constexpr auto kFields = std::tuple{Field<&FileDone::id>{"id"}};
};

template <>
struct Record<AiRequest> {
  static constexpr std::string_view kExpecting = "struct AiRequest";
  static constexpr auto kFields =
      std::tuple{Field<&AiRequest::id>{"id"}, Field<&AiRequest::kind>{"kind"},
                 Field<&AiRequest::display_id>{"displayID"}, Field<&AiRequest::max_size>{"maxSize"},
                 Field<&AiRequest::agent_name>{"agentName"}};
};

template <>
struct Record<input::MoveTo> {
  static constexpr std::string_view kExpecting = "struct variant InputEvent::moveTo";
  static constexpr auto kFields =
      std::tuple{Field<&input::MoveTo::x>{"x"}, Field<&input::MoveTo::y>{"y"}};
};

template <>
struct Record<input::MoveBy> {
  static constexpr std::string_view kExpecting = "struct variant InputEvent::moveBy";
  static constexpr auto kFields =
      std::tuple{Field<&input::MoveBy::dx>{"dx"}, Field<&input::MoveBy::dy>{"dy"}};
};

template <>
struct Record<input::Button> {
  static constexpr std::string_view kExpecting = "struct ButtonPayload";
  static constexpr auto kFields =
      std::tuple{Field<&input::Button::button>{"_0"}, Field<&input::Button::down>{"down"}};
};

template <>
struct Record<input::Scroll> {
  static constexpr std::string_view kExpecting = "struct variant InputEvent::scroll";
  static constexpr auto kFields =
      std::tuple{Field<&input::Scroll::dx>{"dx"}, Field<&input::Scroll::dy>{"dy"},
                 Field<&input::Scroll::phase>{"phase"}};
};

template <>
struct Record<input::Key> {
  static constexpr std::string_view kExpecting = "struct variant InputEvent::key";
  static constexpr auto kFields =
      std::tuple{Field<&input::Key::hid>{"hid"}, Field<&input::Key::down>{"down"}};
};

template <>
struct Record<input::Text> {
  static constexpr std::string_view kExpecting = "struct variant InputEvent::text";
  static constexpr auto kFields = std::tuple{Field<&input::Text::text>{"_0"}};
};

template <>
struct Record<input::Magnify> {
  static constexpr std::string_view kExpecting = "struct variant InputEvent::magnify";
  static constexpr auto kFields = std::tuple{Field<&input::Magnify::step>{"_0"}};
};

template <>
struct Record<Signal> {
  static constexpr std::string_view kExpecting = "struct Signal";
  static constexpr auto kFields = std::tuple{Field<&Signal::session>{"session"},
                                             Field<&Signal::family>{"family", WhenAbsent::Null},
                                             Field<&Signal::kind>{"kind"},
                                             Field<&Signal::sdp>{"sdp"},
                                             Field<&Signal::mid>{"mid", WhenAbsent::Null},
                                             Field<&Signal::line>{"line", WhenAbsent::Null}};
};

template <>
struct Record<VpnSignal> {
  static constexpr std::string_view kExpecting = "struct VpnSignal";
  static constexpr auto kFields =
      std::tuple{Field<&VpnSignal::action>{"action"},
                 Field<&VpnSignal::request_id>{"requestID"},
                 Field<&VpnSignal::code>{"code"},
                 Field<&VpnSignal::challenge>{"challenge"},
                 Field<&VpnSignal::wire_guard_public_key>{"wireGuardPublicKey"},
                 Field<&VpnSignal::endpoint_address>{"endpointAddress"},
                 Field<&VpnSignal::endpoint_port>{"endpointPort"},
                 Field<&VpnSignal::local_address>{"localAddress"},
                 Field<&VpnSignal::peer_address>{"peerAddress"},
                 Field<&VpnSignal::expires_at>{"expiresAt"},
                 Field<&VpnSignal::signature>{"signature"},
                 Field<&VpnSignal::signed_offer>{"signedOffer"}};
};

template <>
struct Record<DisplayInfo> {
  static constexpr std::string_view kExpecting = "struct DisplayInfo";
  static constexpr auto kFields = std::tuple{Field<&DisplayInfo::id>{"id"},
                                             Field<&DisplayInfo::name>{"name"},
                                             Field<&DisplayInfo::pixel_width>{"pixelWidth"},
                                             Field<&DisplayInfo::pixel_height>{"pixelHeight"},
                                             Field<&DisplayInfo::point_width>{"pointWidth"},
                                             Field<&DisplayInfo::point_height>{"pointHeight"},
                                             Field<&DisplayInfo::refresh_rate>{"refreshRate"},
                                             Field<&DisplayInfo::is_main>{"isMain"}};
};

template <>
struct Record<HostHello> {
  static constexpr std::string_view kExpecting = "struct HostHello";
  static constexpr auto kFields = std::tuple{Field<&HostHello::name>{"name"},
                                             Field<&HostHello::host_id>{"hostID"},
                                             Field<&HostHello::os>{"os"},
                                             Field<&HostHello::authorized>{"authorized"},
                                             Field<&HostHello::displays>{"displays"},
                                             Field<&HostHello::protocol_version>{"protocolVersion"},
                                             Field<&HostHello::capabilities>{"capabilities"},
                                             Field<&HostHello::addresses>{"addresses"},
                                             Field<&HostHello::mac_addresses>{"macAddresses"}};
};

template <>
struct Record<StatusReply> {
  static constexpr std::string_view kExpecting = "struct StatusReply";
  static constexpr auto kFields =
      std::tuple{Field<&StatusReply::ok>{"ok"}, Field<&StatusReply::message>{"message"},
                 Field<&StatusReply::code>{"code"}};
};

template <>
struct Record<ErrorReply> {
  static constexpr std::string_view kExpecting = "struct ErrorReply";
  static constexpr auto kFields =
      std::tuple{Field<&ErrorReply::message>{"message"}, Field<&ErrorReply::code>{"code"},
                 Field<&ErrorReply::detail>{"detail"}};
};

template <>
struct Record<StreamInfo> {
  static constexpr std::string_view kExpecting = "struct StreamInfo";
  static constexpr auto kFields =
      std::tuple{Field<&StreamInfo::display>{"display"}, Field<&StreamInfo::width>{"width"},
                 Field<&StreamInfo::height>{"height"}, Field<&StreamInfo::fps>{"fps"},
                 Field<&StreamInfo::codec>{"codec"}};
};

template <>
struct Record<StreamCounters> {
  static constexpr std::string_view kExpecting = "struct StreamCounters";
  static constexpr auto kFields =
      std::tuple{Field<&StreamCounters::bitrate_kbps>{"bitrateKbps"},
                 Field<&StreamCounters::encode_fps>{"encodeFps"},
                 Field<&StreamCounters::skipped_frames>{"skippedFrames"}};
};

template <>
struct Record<CursorImage> {
  static constexpr std::string_view kExpecting = "struct CursorImage";
  static constexpr auto kFields =
      std::tuple{Field<&CursorImage::png>{"png"}, Field<&CursorImage::width>{"width"},
                 Field<&CursorImage::height>{"height"}, Field<&CursorImage::hot_x>{"hotX"},
                 Field<&CursorImage::hot_y>{"hotY"}};
};

template <>
struct Record<CursorState> {
  static constexpr std::string_view kExpecting = "struct CursorState";
  static constexpr auto kFields =
      std::tuple{Field<&CursorState::x>{"x"}, Field<&CursorState::y>{"y"},
                 Field<&CursorState::visible>{"visible"}};
};

template <>
struct Record<FileResult> {
  static constexpr std::string_view kExpecting = "struct FileResult";
  static constexpr auto kFields =
      std::tuple{Field<&FileResult::id>{"id"}, Field<&FileResult::name>{"name"},
                 Field<&FileResult::ok>{"ok"}, Field<&FileResult::message>{"message"}};
};

template <>
struct Record<UiNode> {
  static constexpr std::string_view kExpecting = "struct UiNode";
  static constexpr auto kFields = std::tuple{
      Field<&UiNode::role>{"role"}, Field<&UiNode::title>{"title"}, Field<&UiNode::value>{"value"},
      Field<&UiNode::frame>{"frame"}, Field<&UiNode::children>{"children"}};
};

template <>
struct Record<AiResponse> {
  static constexpr std::string_view kExpecting = "struct AiResponse";
  static constexpr auto kFields = std::tuple{Field<&AiResponse::id>{"id"},
                                             Field<&AiResponse::ok>{"ok"},
                                             Field<&AiResponse::error>{"error"},
                                             Field<&AiResponse::png>{"png"},
                                             Field<&AiResponse::point_width>{"pointWidth"},
                                             Field<&AiResponse::point_height>{"pointHeight"},
                                             Field<&AiResponse::app>{"app"},
                                             Field<&AiResponse::displays>{"displays"},
                                             Field<&AiResponse::tree>{"tree"}};
};

template <class T>
constexpr std::size_t kFieldCount =
    std::tuple_size_v<std::remove_cv_t<decltype(Record<T>::kFields)>>;

template <class T>
constexpr auto kFieldNames =
    std::apply([](auto... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
               Record<T>::kFields);

template <class T>
constexpr auto kFieldOptional =
    std::apply([](auto... f) { return std::array<bool, sizeof...(f)>{decltype(f)::kOptional...}; },
               Record<T>::kFields);

static_assert(kFieldCount<VpnSignal> <= 32, "the seen-field mask is 32 bits");

// ---- enumerations ------------------------------------------------------------------------

constexpr std::array<std::string_view, 2> kCodecNames = {"hevc", "h264"};
constexpr std::array<std::string_view, 5> kAiKindNames = {"hello", "goodbye", "uiTree", "displays",
                                                          "screenshot"};
constexpr std::array<std::string_view, 8> kInputTags = {
    "moveTo", "moveBy", "button", "scroll", "key", "text", "magnify", "releaseAll"};
constexpr std::size_t kReleaseAllIndex = 7;
static_assert(std::variant_size_v<InputEvent> == kInputTags.size());
static_assert(
    std::is_same_v<std::variant_alternative_t<kReleaseAllIndex, InputEvent>, input::ReleaseAll>);

template <std::size_t N>
std::size_t index_of(const std::array<std::string_view, N>& names, std::string_view s) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == s) return i;
  }
  return N;
}

std::string unknown_variant(std::string_view got, std::span<const std::string_view> names) {
  std::string s = "unknown variant `";
  s += got;
  s += "`, expected ";
  auto quoted = [&](std::string_view n) {
    s += '`';
    s += n;
    s += '`';
  };
  if (names.size() == 1) {
    quoted(names[0]);
  } else if (names.size() == 2) {
    quoted(names[0]);
    s += " or ";
    quoted(names[1]);
  } else {
    s += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) s += ", ";
      quoted(names[i]);
    }
  }
  return s;
}

// ---- reading -----------------------------------------------------------------------------

template <class T>
bool read_record(Reader& r, T& out);

template <class T>
bool read_value(Reader& r, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    return r.read_string(out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return r.read_bool(out);
  } else if constexpr (std::is_same_v<T, double>) {
    return r.read_f64(out);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return r.read_i64(out);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return r.read_unsigned(out, UINT64_MAX, "u64");
  } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint16_t>) {
    constexpr bool k32 = std::is_same_v<T, std::uint32_t>;
    std::uint64_t v = 0;
    if (!r.read_unsigned(v, k32 ? UINT32_MAX : UINT16_MAX, k32 ? "u32" : "u16")) return false;
    out = static_cast<T>(v);
    return true;
  } else if constexpr (std::is_same_v<T, Codec>) {
    std::string_view s;
    if (!r.read_string_view(s, "enum Codec")) return false;
    std::size_t i = index_of(kCodecNames, s);
    if (i == kCodecNames.size()) return r.fail(unknown_variant(s, kCodecNames));
    out = static_cast<Codec>(i);
    return true;
  } else if constexpr (std::is_same_v<T, Bytes>) {
    std::string_view s;
    if (!r.read_string_view(s, "a string")) return false;
    auto decoded = base64_decode(s);
    if (!decoded) return r.fail("invalid value: string, expected standard Base64");
    out = std::move(*decoded);
    return true;
  } else if constexpr (std::is_same_v<T, std::array<double, 4>>) {
    if (r.peek() != '[') return r.fail_type("an array of length 4");
    if (!r.begin_array()) return false;
    std::size_t n = 0;
    for (;; ++n) {
      int e = r.next_element(n == 0);
      if (e < 0) return false;
      if (e == 0) break;
      if (n < out.size()) {
        if (!r.read_f64(out[n])) return false;
      } else if (!r.skip_value()) {
        return false;
      }
    }
    if (n != out.size()) {
      return r.fail("invalid length " + std::to_string(n) + ", expected an array of length 4");
    }
    return true;
  } else if constexpr (IsVector<T>::value) {
    if (r.peek() != '[') return r.fail_type("a sequence");
    if (!r.begin_array()) return false;
    for (bool first = true;; first = false) {
      int e = r.next_element(first);
      if (e < 0) return false;
      if (e == 0) return true;
      if (!read_value(r, out.emplace_back())) return false;
    }
  } else if constexpr (IsOptional<T>::value) {
    bool was_null = false;
    if (!r.skip_null(was_null)) return false;
    if (was_null) {
      out.reset();
      return true;
    }
    return read_value(r, out.emplace());
  } else {
    return read_record(r, out);
  }
}

template <class T, std::size_t I>
bool read_field(Reader& r, T& out) {
  return read_value(r, out.*(std::get<I>(Record<T>::kFields).kMember));
}

template <class T, std::size_t... I>
constexpr auto make_field_readers(std::index_sequence<I...>) {
  return std::array<bool (*)(Reader&, T&), sizeof...(I)>{&read_field<T, I>...};
}

// Reads the value of field number index into its member.
template <class T>
bool read_field_at(Reader& r, T& out, std::size_t index) {
  static constexpr auto kReaders =
      make_field_readers<T>(std::make_index_sequence<kFieldCount<T>>{});
  return kReaders[index](r, out);
}

template <class T>
bool fail_missing_from(Reader& r, std::size_t first, std::uint32_t seen) {
  for (std::size_t i = first; i < kFieldCount<T>; ++i) {
    if (!kFieldOptional<T>[i] && !(seen & (1u << i))) {
      std::string s = "missing field `";
      s += kFieldNames<T>[i];
      s += '`';
      return r.fail(std::move(s));
    }
  }
  return true;
}

template <class T>
bool read_object(Reader& r, T& out) {
  if (!r.begin_object()) return false;
  std::uint32_t seen = 0;
  std::string_view key;
  for (bool first = true;; first = false) {
    int k = r.next_key(first, key);
    if (k < 0) return false;
    if (k == 0) break;
    std::size_t i = index_of(kFieldNames<T>, key);
    if (i == kFieldCount<T>) {
      if (!r.skip_value()) return false;
      continue;
    }
    if (seen & (1u << i)) {
      std::string s = "duplicate field `";
      s += key;
      s += '`';
      return r.fail(std::move(s));
    }
    seen |= 1u << i;
    if (!read_field_at(r, out, i)) return false;
  }
  return fail_missing_from<T>(r, 0, seen);
}

template <class T>
bool read_positional(Reader& r, T& out) {
  constexpr std::size_t n = kFieldCount<T>;
  if (!r.begin_array()) return false;
  for (std::size_t i = 0; i < n; ++i) {
    int e = r.next_element(i == 0);
    if (e < 0) return false;
    if (e == 0) return fail_missing_from<T>(r, i, 0);
    if (!read_field_at(r, out, i)) return false;
  }
  std::size_t count = n;
  for (;;) {
    int e = r.next_element(false);
    if (e < 0) return false;
    if (e == 0) break;
    if (!r.skip_value()) return false;
    ++count;
  }
  if (count == n) return true;
  std::string s = "invalid length " + std::to_string(count) + ", expected ";
  s += Record<T>::kExpecting;
  s += " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
  return r.fail(std::move(s));
}

template <class T>
bool read_record(Reader& r, T& out) {
  int c = r.peek();
  if (c == '{') return read_object(r, out);
  if (c == '[') return read_positional(r, out);
  return r.fail_type(Record<T>::kExpecting);
}

template <std::size_t I>
bool read_input_payload(Reader& r, InputEvent& out) {
  return read_record(r, out.emplace<I>());
}

bool read_input_event(Reader& r, InputEvent& out) {
  using PayloadReader = bool (*)(Reader&, InputEvent&);
  static constexpr PayloadReader kPayload[] = {
      read_input_payload<0>, read_input_payload<1>, read_input_payload<2>, read_input_payload<3>,
      read_input_payload<4>, read_input_payload<5>, read_input_payload<6>};
  constexpr std::string_view kNotSingle = "invalid value: map, expected map with a single key";

  int c = r.peek();
  if (c == '"') {
    std::string_view tag;
    if (!r.read_string_view(tag, "enum InputEvent")) return false;
    std::size_t i = index_of(kInputTags, tag);
    if (i == kReleaseAllIndex) {
      out = input::ReleaseAll{};
      return true;
    }
    if (i == kInputTags.size()) return r.fail(unknown_variant(tag, kInputTags));
    return r.fail("invalid type: unit variant, expected struct variant InputEvent::" +
                  std::string(tag));
  }
  if (c != '{') return r.fail_type("enum InputEvent");
  if (!r.begin_object()) return false;
  std::string_view tag;
  int k = r.next_key(true, tag);
  if (k < 0) return false;
  if (k == 0) return r.fail(std::string(kNotSingle));
  std::size_t i = index_of(kInputTags, tag);
  if (i == kInputTags.size()) return r.fail(unknown_variant(tag, kInputTags));
  if (i == kReleaseAllIndex) {
    // The object form of the unit variant carries null, as in other externally tagged
    // readers; the client itself sends the bare string.
    bool was_null = false;
    if (!r.skip_null(was_null)) return false;
    if (!was_null) return r.fail_type("unit variant");
    out = input::ReleaseAll{};
  } else if (!kPayload[i](r, out)) {
    return false;
  }
  k = r.next_key(false, tag);
  if (k < 0) return false;
  if (k == 1) return r.fail(std::string(kNotSingle));
  return true;
}

// ---- writing -----------------------------------------------------------------------------

template <class T>
void write_record(std::string& out, const T& v);

template <class T>
void write_value(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    json::append_string(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, double>) {
    json::append_f64(out, v);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    json::append_i64(out, v);
  } else if constexpr (std::is_unsigned_v<T>) {
    json::append_u64(out, v);
  } else if constexpr (std::is_same_v<T, Codec>) {
    out += '"';
    out += codec_name(v);
    out += '"';
  } else if constexpr (std::is_same_v<T, Bytes>) {
    out += '"';
    out += base64_encode(v);
    out += '"';
  } else if constexpr (std::is_same_v<T, std::array<double, 4>> || IsVector<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      write_value(out, e);
    }
    out += ']';
  } else {
    write_record(out, v);
  }
}

template <class T, class F>
void write_field(std::string& out, const T& v, const F& field, bool& first) {
  const auto& member = v.*(F::kMember);
  auto key = [&] {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += field.name;  // wire keys are plain ASCII identifiers
    out += "\":";
  };
  if constexpr (F::kOptional) {
    if (!member) {
      if (field.absent == WhenAbsent::Null) {
        key();
        out += "null";
      }
      return;
    }
    key();
    write_value(out, *member);
  } else {
    key();
    write_value(out, member);
  }
}

template <class T>
void write_record(std::string& out, const T& v) {
  out += '{';
  bool first = true;
  std::apply([&](const auto&... f) { (write_field(out, v, f, first), ...); }, Record<T>::kFields);
  out += '}';
}

void write_input_event(std::string& out, const InputEvent& e) {
  if (std::holds_alternative<input::ReleaseAll>(e)) {
    out += "\"releaseAll\"";
    return;
  }
  out += "{\"";
  out += kInputTags[e.index()];
  out += "\":";
  std::visit(
      [&](const auto& payload) {
        if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(payload)>, input::ReleaseAll>) {
          write_record(out, payload);
        }
      },
      e);
  out += '}';
}

template <class T>
std::string write(const T& v) {
  std::string out;
  out.reserve(96);
  if constexpr (std::is_same_v<T, InputEvent>) {
    write_input_event(out, v);
  } else {
    write_record(out, v);
  }
  return out;
}

}  // namespace

template <class T>
std::expected<T, std::string> parse(std::string_view json) {
  Reader r(json);
  T out{};
  bool ok;
  if constexpr (std::is_same_v<T, InputEvent>) {
    ok = read_input_event(r, out);
  } else {
    ok = read_record(r, out);
  }
  if (ok && r.peek() != Reader::kEnd) ok = r.fail("trailing characters");
  if (!ok) return std::unexpected(r.take_error());
  return out;
}

#define PELLUX_MSG_RECORD(T)                                              \
  template std::expected<T, std::string> parse<T>(std::string_view json); \
  std::string to_json(const T& v) { return write(v); }

PELLUX_MSG_RECORD(ClientHello)
PELLUX_MSG_RECORD(PairRequest)
PELLUX_MSG_RECORD(VirtualDisplayRequest)
PELLUX_MSG_RECORD(StreamConfig)
PELLUX_MSG_RECORD(BitrateUpdate)
PELLUX_MSG_RECORD(ClientStats)
PELLUX_MSG_RECORD(ClipboardMessage)
PELLUX_MSG_RECORD(WakeRequest)
PELLUX_MSG_RECORD(FileOffer)
PELLUX_MSG_RECORD(FileDone)
PELLUX_MSG_RECORD(AiRequest)
PELLUX_MSG_RECORD(InputEvent)
PELLUX_MSG_RECORD(Signal)
PELLUX_MSG_RECORD(VpnSignal)
PELLUX_MSG_RECORD(DisplayInfo)
PELLUX_MSG_RECORD(HostHello)
PELLUX_MSG_RECORD(StatusReply)
PELLUX_MSG_RECORD(ErrorReply)
PELLUX_MSG_RECORD(StreamInfo)
PELLUX_MSG_RECORD(StreamCounters)
PELLUX_MSG_RECORD(CursorImage)
PELLUX_MSG_RECORD(CursorState)
PELLUX_MSG_RECORD(FileResult)
PELLUX_MSG_RECORD(UiNode)
PELLUX_MSG_RECORD(AiResponse)

#undef PELLUX_MSG_RECORD

std::string_view codec_name(Codec c) { return kCodecNames[static_cast<std::size_t>(c)]; }

std::string_view ai_kind_name(AiKind k) { return kAiKindNames[static_cast<std::size_t>(k)]; }

std::expected<AiKind, std::string> parse_ai_kind(std::string_view text) {
  std::size_t i = index_of(kAiKindNames, text);
  if (i == kAiKindNames.size()) return std::unexpected(unknown_variant(text, kAiKindNames));
  return static_cast<AiKind>(i);
}

}  // namespace pellux::proto
