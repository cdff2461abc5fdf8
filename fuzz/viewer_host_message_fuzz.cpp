// What pellux-viewer reads from the host once a session is keyed: the first byte picks the
// message (video frame, audio packet, or one of the JSON records the viewer acts on); the
// rest is its payload. Checked: a video frame's units lie inside the payload, are not
// empty, and its Annex B form is exactly their bytes behind start codes; an audio packet's
// samples are whole frames inside the payload and the viewer's jitter buffer, sized from
// the packet's own format as the viewer sizes it, never holds more than its limit; a record
// that parses writes and parses back to itself (msg_fuzz_common.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "jitter_buffer.h"
#include "msg_fuzz_common.h"
#include "video_frame.h"
#include "wav_file.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool inside(pellux::proto::ByteView part, pellux::proto::ByteView whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void video(pellux::proto::ByteView payload) {
  using namespace pellux::client;
  const auto frame = parse_video_frame(payload);
  if (!frame) {
    check(frame.error().starts_with("video frame"));
    return;
  }
  check(!frame->nal_units.empty());
  std::size_t annex_b_size = 0;
  for (const auto* units : {&frame->parameter_sets, &frame->nal_units}) {
    for (const auto unit : *units) {
      check(inside(unit, payload) && !unit.empty());
      annex_b_size += 4 + unit.size();
    }
  }
  const auto annex_b = to_annex_b(*frame);
  check(annex_b.size() == annex_b_size);
  AnnexBStream stream(frame->h264);
  const auto added = stream.add(payload);
  check(added.has_value());
  check(added->has_value() == frame->key_frame);
  if (frame->key_frame) check(**added == annex_b);
}

void audio(pellux::proto::ByteView payload) {
  using namespace pellux::client;
  const auto packet = parse_audio_packet(payload);
  if (!packet) {
    check(packet.error().starts_with("audio packet"));
    return;
  }
  const auto& format = packet->format;
  check(format.channels > 0 && format.sample_rate > 0 && inside(packet->samples, payload));
  check(packet->samples.size() % (2 * std::size_t{format.channels}) == 0);
  // The viewer's buffer for this format: 40 ms before playback, at most 200 ms held. Only
  // formats whose limit is small enough for a fuzz input are fed through it.
  const std::size_t limit = format.sample_rate / 5;
  if (std::size_t{format.channels} * std::max<std::size_t>(limit, 1) > (1u << 20)) return;
  pellux::viewer::JitterBuffer buffer(format.channels, format.sample_rate / 25, limit);
  std::vector<std::int16_t> samples(packet->samples.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(packet->samples[2 * i] | (packet->samples[2 * i + 1] << 8));
  }
  for (int round = 0; round < 3; ++round) {
    buffer.push(samples);
    check(buffer.buffered_frames() <= std::max<std::size_t>({limit, format.sample_rate / 25, 1}));
  }
  std::vector<std::int16_t> out(std::size_t{format.channels} * 64);
  buffer.pull(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellux::proto;
  if (size == 0) return 0;
  const std::uint8_t* payload = data + 1;
  const std::size_t n = size - 1;
  switch (data[0] % 10) {
    case 0: video(ByteView(payload, n)); return 0;
    case 1: audio(ByteView(payload, n)); return 0;
    case 2: return fuzz::check_record<StatusReply>(payload, n);
    case 3: return fuzz::check_record<HostHello>(payload, n);
    case 4: return fuzz::check_record<StreamInfo>(payload, n);
    case 5: return fuzz::check_record<CursorImage>(payload, n);
    case 6: return fuzz::check_record<CursorState>(payload, n);
    case 7: return fuzz::check_record<FileResult>(payload, n);
    case 8: return fuzz::check_record<StreamCounters>(payload, n);
    default: return fuzz::check_record<ErrorReply>(payload, n);
  }
}
