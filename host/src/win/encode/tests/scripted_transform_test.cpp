// MfEncoder's output handling against a scripted synchronous transform: Wine has no video
// encoder, so this is how the code between ProcessInput / ProcessOutput and the VideoFrame
// runs on this machine. The transform answers each input with a recorded list of results
// (a stream change, or Annex B bytes written into the sample the encoder supplies) and then
// "need more input"; its output type carries a sequence header.
#include "win/encode/mf_encoder.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "win/encode/media_foundation.h"

namespace pellux::host::win {
namespace {

using Microsoft::WRL::ComPtr;
using Bytes = std::vector<std::uint8_t>;

// One scripted ProcessOutput result: a stream change, or these bytes.
struct Step {
  // When set, ProcessOutput reports the change and ignores bytes.
  bool stream_change = false;
  Bytes bytes;
};

// COM objects are released through Release, never deleted through the interface, so the
// interface has no virtual destructor; this one lives on the test's stack.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class ScriptedTransform final : public IMFTransform, public IMFMediaEventGenerator {
 public:
  // Asynchronous: the transform offers its event queue, which hands out `events` in order
  // (a failure code ends the queue with that error) and then "no events available".
  bool asynchronous = false;
  // A failure takes precedence: with any code other than S_OK, type is not used.
  struct Event {
    MediaEventType type = MEUnknown;
    HRESULT failure = S_OK;  // not S_OK: GetEvent fails with it
  };
  std::deque<Event> events;
  // Each ProcessInput takes the front list; once the script is empty, further inputs are accepted
  // without adding output.
  std::deque<std::vector<Step>> script;  // one list per ProcessInput
  // Left empty, the output type carries no header at all, which is how a test gets a key frame
  // with no parameter sets to fall back on.
  Bytes sequence_header;                 // of the output type
  std::vector<Bytes> inputs;             // the bytes of every input sample
  std::vector<LONGLONG> sample_times;
  // Counts the SetOutputType calls, so a test can see that a stream change was answered with a new
  // type.
  int output_types_set = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    // Both base interfaces derive from IUnknown, so a cast to it would be ambiguous. COM also
    // wants the same IUnknown pointer on each query, and the IMFTransform side is the one given.
    if (id == __uuidof(IUnknown) || id == __uuidof(IMFTransform)) {
      *out = static_cast<IMFTransform*>(this);
      AddRef();
      return S_OK;
    }
    // The event queue is offered only in asynchronous mode. Otherwise the query ends in
    // E_NOINTERFACE, 0x80004002, the code the last test looks for.
    if (asynchronous && id == __uuidof(IMFMediaEventGenerator)) {
      *out = static_cast<IMFMediaEventGenerator*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // owned by the test

  // The methods that answer E_NOTIMPL take no part in the script. If MfEncoder comes to depend on
  // one of them, it needs a real answer here first.
  HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD*, DWORD*, DWORD*, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO* info) override {
    *info = {};
    // The flags stay zero, so the transform does not claim to provide its own output samples; this
    // matches ProcessOutput, which refuses a call without one.
    info->cbSize = 1000;  // less than the 4 MiB the encoder supplies at least
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD, IMFAttributes**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD, IMFAttributes**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD, DWORD index,
                                                   IMFMediaType** type) override {
    // Offers a single type at index 0 and then ends the list, so a caller that walks through the
    // types stops.
    if (index != 0) return MF_E_NO_MORE_TYPES;
    return current_type(type);
  }
  HRESULT STDMETHODCALLTYPE SetInputType(DWORD, IMFMediaType*, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetOutputType(DWORD, IMFMediaType*, DWORD) override {
    // Any type is accepted unseen; only the call is counted.
    ++output_types_set;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD, IMFMediaType**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD, IMFMediaType** type) override {
    return current_type(type);
  }
  HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }
  // Stream notifications and commands such as a flush succeed without touching the pending steps.
  HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE, ULONG_PTR) override { return S_OK; }

  HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override {
    if (flags != MF_EVENT_FLAG_NO_WAIT) return E_INVALIDARG;  // the loop never waits
    if (events.empty()) return MF_E_NO_EVENTS_AVAILABLE;
    // Copied before pop_front, which destroys the queue's element.
    const Event next = events.front();
    events.pop_front();
    // The failing entry has already been taken off, so a later call goes on with the next event.
    if (next.failure != S_OK) return next.failure;
    // Makes a real Media Foundation event with a successful status, so the encoder reads its type
    // as it would from hardware.
    return ::MFCreateMediaEvent(next.type, GUID_NULL, S_OK, nullptr, event);
  }
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback*, IUnknown*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult*, IMFMediaEvent**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType, REFGUID, HRESULT,
                                       const PROPVARIANT*) override {
    return E_NOTIMPL;
  }

  // Records what the encoder handed over and makes the next scripted list ready. Nothing is
  // produced here; the results wait in pending_ until ProcessOutput is called.
  HRESULT STDMETHODCALLTYPE ProcessInput(DWORD, IMFSample* sample, DWORD) override {
    ComPtr<IMFMediaBuffer> buffer;
    // Joins the sample's buffers into one, so inputs gets the whole picture however many buffers
    // it was split over.
    if (FAILED(sample->ConvertToContiguousBuffer(&buffer))) return E_FAIL;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(buffer->Lock(&data, nullptr, &length))) return E_FAIL;
    // The bytes are copied while the buffer is locked, because the pointer from Lock holds only
    // until Unlock.
    inputs.emplace_back(data, data + length);
    buffer->Unlock();
    LONGLONG time = 0;
    sample->GetSampleTime(&time);
    sample_times.push_back(time);
    if (!script.empty()) {
      // Replaces whatever is still pending, so a list that was not fully drained before the next
      // input loses its remaining steps.
      pending_ = std::move(script.front());
      script.pop_front();
    }
    return S_OK;
  }

  // Hands out one pending step per call. A caller therefore loops until it gets "need more input",
  // which is the normal end of a list and not a failure.
  HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* out,
                                          DWORD* status) override {
    *status = 0;
    if (count != 1 || out[0].pSample == nullptr) return E_INVALIDARG;  // the encoder supplies it
    if (pending_.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    Step step = std::move(pending_.front());
    // The step is removed before its result is returned, so the call after a stream change moves
    // on to the next step instead of reporting the change again.
    pending_.erase(pending_.begin());
    if (step.stream_change) return MF_E_TRANSFORM_STREAM_CHANGE;
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(out[0].pSample->GetBufferByIndex(0, &buffer))) return E_FAIL;
    BYTE* data = nullptr;
    DWORD max = 0;
    if (FAILED(buffer->Lock(&data, &max, nullptr)) || max < step.bytes.size()) return E_FAIL;
    std::memcpy(data, step.bytes.data(), step.bytes.size());
    buffer->Unlock();
    // A new media buffer has a current length of 0, so without this the encoder would read an
    // output of no bytes.
    buffer->SetCurrentLength(static_cast<DWORD>(step.bytes.size()));
    return S_OK;
  }

 private:
  // Builds a new type on each call from the current sequence_header, so a header set before the
  // encoder asks is seen. Detach passes the reference to the caller, who must release it.
  HRESULT current_type(IMFMediaType** type) {
    ComPtr<IMFMediaType> made;
    if (FAILED(::MFCreateMediaType(&made))) return E_FAIL;
    made->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    made->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    if (!sequence_header.empty()) {
      made->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, sequence_header.data(),
                    static_cast<UINT32>(sequence_header.size()));
    }
    *type = made.Detach();
    return S_OK;
  }

  // Starts at 1 for the test's own reference. Release only counts down and deletes nothing, since
  // the object is a local or a fixture member.
  std::atomic<ULONG> refs_{1};
  // The steps left from the latest scripted list: filled by ProcessInput, taken from the front by
  // ProcessOutput.
  std::vector<Step> pending_;
};
#pragma GCC diagnostic pop

// Annex B of the given units, each after a 4-byte start code.
Bytes annex_b(std::initializer_list<Bytes> units) {
  // annex_b({kIdr}) gives 00 00 00 01 65 88 84.
  Bytes out;
  for (const Bytes& unit : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

// The low five bits of each first byte give the unit's type, by which the encoder can tell them
// apart: 9 here, then 7, 8, 5 and 1 for the constants below.
const Bytes kAud{0x09, 0xF0};
const Bytes kSps{0x67, 0x64, 0x00, 0x1F};
const Bytes kPps{0x68, 0xEE, 0x3C};
const Bytes kIdr{0x65, 0x88, 0x84};
const Bytes kSlice{0x41, 0x9A, 0x02};

// The parts of a VideoFrame the tests look at.
struct Frame {
  std::uint8_t flags = 0;
  std::uint16_t width = 0, height = 0;
  std::vector<Bytes> sets;
  // Kept whole with its length prefixes, so a test can compare it byte for byte with
  // length_prefixed().
  Bytes access_unit;
};

Frame parse(const Bytes& b) {
  Frame f;
  // at() throws on a record that is too short, which fails the test instead of reading past the
  // end.
  f.flags = b.at(0);
  f.width = static_cast<std::uint16_t>(b.at(9) << 8 | b.at(10));
  f.height = static_cast<std::uint16_t>(b.at(11) << 8 | b.at(12));
  // The sets follow the count in byte 13. With kSps (4 bytes) and kPps (3 bytes) the position goes
  // from 14 to 20 to 25, where the access unit starts.
  std::size_t at = 14;
  for (int n = b.at(13); n > 0; --n) {
    const std::size_t length = static_cast<std::size_t>(b.at(at) << 8 | b.at(at + 1));
    f.sets.emplace_back(b.begin() + static_cast<long>(at + 2),
                        b.begin() + static_cast<long>(at + 2 + length));
    at += 2 + length;
  }
  f.access_unit.assign(b.begin() + static_cast<long>(at), b.end());
  return f;
}

Bytes length_prefixed(const Bytes& unit) {
  // Only the last length byte is filled in, so a unit must be shorter than 256 bytes. kIdr becomes
  // 00 00 00 03 65 88 84.
  Bytes out{0, 0, 0, static_cast<std::uint8_t>(unit.size())};
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// Gives each test a started Media Foundation session, a fresh synchronous transform with an empty
// script, and a grey picture to feed. A test fills in the script, adopts the transform into an
// MfEncoder and reads the frames that come back.
class ScriptedEncoder : public ::testing::Test {
 protected:
  void SetUp() override {
    auto session = MediaFoundationSession::start();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
    // session.
    ASSERT_TRUE(session.has_value()) << session.error();
    session_.emplace(std::move(*session));
  }
  std::expected<EncoderEvents, std::string> feed(MfEncoder& encoder, bool key = false) {
    // The pitch equals the width, so the picture has no row padding; the time is the current
    // clock, so successive calls do not go backwards.
    return encoder.submit_memory(picture_, settings_.size.width, key, platform::MediaClock::now());
  }

  // Declared first and so destroyed last: the session outlives the transform below it, and also
  // the encoders that are locals of the test bodies.
  std::optional<MediaFoundationSession> session_;
  const platform::EncoderSettings settings_ =
      platform::encoder_settings_for(true, {64, 32}, 30, 2000);
  // NV12 of 64x32 has 32 luma rows and 16 rows of interleaved chroma, 48 rows of 64 bytes or 3072
  // bytes in all.
  const Bytes picture_ = Bytes(64 * 48, 0x80);
  ScriptedTransform transform_;
};

TEST_F(ScriptedEncoder, OutputsBecomeVideoFrames) {
  transform_.script = {
      {{true, {}}, {false, annex_b({kAud, kSps, kPps, kIdr})}},  // stream change, then an IDR
      {{false, annex_b({kSlice})}},
      {{false, annex_b({kAud, kIdr})}},  // a key frame without in-band sets
  };
  // The false says the transform is synchronous, so the encoder collects output straight after
  // each input without waiting for events.
  auto encoder = MfEncoder::adopt(settings_, &transform_, false, "scripted");
  ASSERT_TRUE(encoder.has_value()) << encoder.error();
  EXPECT_FALSE(encoder->takes_textures());

  auto asked = encoder->poll();
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->need_input, 1U) << "a synchronous transform asks for its first picture";
  EXPECT_EQ(encoder->poll()->need_input, 0U) << "and only once until it is given one";

  auto first = feed(*encoder, true);
  ASSERT_TRUE(first.has_value()) << first.error();
  // Two steps were handled, the change and the IDR; the "need more input" that ends the list is
  // not counted.
  EXPECT_EQ(first->outputs_handled, 2U) << "the stream change counts as a handled output";
  EXPECT_EQ(transform_.output_types_set, 1) << "the stream change sets the available type";
  ASSERT_EQ(first->frames.size(), 1U);
  const Frame idr = parse(first->frames[0]);
  EXPECT_EQ(idr.flags, 0x03);
  EXPECT_EQ(idr.width, 64);
  EXPECT_EQ(idr.height, 32);
  // The sets leave the Annex B stream for their own place in the record, and the access unit keeps
  // the IDR slice alone.
  EXPECT_EQ(idr.sets, (std::vector<Bytes>{kSps, kPps}));
  EXPECT_EQ(idr.access_unit, length_prefixed(kIdr)) << "the delimiter is dropped";
  EXPECT_EQ(encoder->poll()->need_input, 1U) << "the next picture is asked for";

  auto second = feed(*encoder);
  ASSERT_TRUE(second.has_value()) << second.error();
  ASSERT_EQ(second->frames.size(), 1U);
  const Frame slice = parse(second->frames[0]);
  EXPECT_EQ(slice.flags, 0x02);
  EXPECT_TRUE(slice.sets.empty());
  EXPECT_EQ(slice.access_unit, length_prefixed(kSlice));

  // This output brings no SPS or PPS, so the sets must come from those the encoder kept from the
  // first frame; the transform has no sequence header to offer.
  auto third = feed(*encoder, true);
  ASSERT_TRUE(third.has_value()) << third.error();
  ASSERT_EQ(third->frames.size(), 1U);
  EXPECT_EQ(parse(third->frames[0]).sets, (std::vector<Bytes>{kSps, kPps}))
      << "a key frame repeats the stored parameter sets";

  ASSERT_EQ(transform_.inputs.size(), 3U);
  EXPECT_EQ(transform_.inputs[0].size(), 64U * 48U) << "NV12 of 64x32, rows packed";
  // Checks that the time given to submit_memory reaches the sample and does not run backwards.
  EXPECT_LE(transform_.sample_times[0], transform_.sample_times[2]);
}

// A key frame whose parameter sets are neither in band nor stored takes them from the
// output type's sequence header; with no header either it goes out with n = 0.
TEST_F(ScriptedEncoder, SequenceHeaderFillsAKeyFrameWithoutParameterSets) {
  transform_.sequence_header = annex_b({kSps, kPps});
  // The IDR comes alone and is the first output, so the encoder has no stored sets and must turn
  // to the output type.
  transform_.script = {{{false, annex_b({kIdr})}}};
  auto encoder = MfEncoder::adopt(settings_, &transform_, false, "scripted");
  ASSERT_TRUE(encoder.has_value());
  auto out = feed(*encoder, true);
  ASSERT_TRUE(out.has_value()) << out.error();
  ASSERT_EQ(out->frames.size(), 1U);
  EXPECT_EQ(parse(out->frames[0]).sets, (std::vector<Bytes>{kSps, kPps}));

  ScriptedTransform bare;
  // No sequence_header is set on this one. The first list gives an IDR alone, the second an SPS
  // and a PPS without a slice.
  bare.script = {{{false, annex_b({kIdr})}}, {{false, annex_b({kSps, kPps})}}};
  auto plain = MfEncoder::adopt(settings_, &bare, false, "bare");
  ASSERT_TRUE(plain.has_value());
  auto key = plain->submit_memory(picture_, 64, true, platform::MediaClock::now());
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->frames.size(), 1U);
  // The frame still counts as a key frame although it has no sets to carry.
  EXPECT_EQ(parse(key->frames[0]).flags, 0x03);
  EXPECT_TRUE(parse(key->frames[0]).sets.empty());
  // An output of parameter sets alone sends nothing.
  auto sets_only = plain->submit_memory(picture_, 64, false, platform::MediaClock::now());
  ASSERT_TRUE(sets_only.has_value());
  EXPECT_TRUE(sets_only->frames.empty());
  // The output is counted although it led to no frame, so outputs_handled can be larger than the
  // number of frames.
  EXPECT_EQ(sets_only->outputs_handled, 1U);
}

TEST_F(ScriptedEncoder, PaddedRowsArePackedAndShortPicturesRefused) {
  auto encoder = MfEncoder::adopt(settings_, &transform_, false, "scripted");
  ASSERT_TRUE(encoder.has_value());
  Bytes padded(80 * 48, 0xEE);  // pitch 80: 16 bytes of padding per row
  // Each row is filled with its own number, 0 to 47. None of them equals the padding value 0xEE,
  // so a single stray padding byte shows up in the count below.
  for (std::size_t row = 0; row < 48; ++row) std::memset(padded.data() + row * 80, int(row), 64);
  ASSERT_TRUE(encoder->submit_memory(padded, 80, false, platform::MediaClock::now()).has_value());
  ASSERT_EQ(transform_.inputs.size(), 1U);
  const Bytes& packed = transform_.inputs[0];
  ASSERT_EQ(packed.size(), 64U * 48U);
  // Row 5 starts at byte 320 when packed. Had the padding been kept, byte 320 would be the start
  // of row 4, since 4 * 80 = 320, and the value would be 4.
  EXPECT_EQ(packed[64 * 5], 5);
  EXPECT_EQ(std::count(packed.begin(), packed.end(), 0xEE), 0) << "no padding reaches the encoder";

  // One row short of the 48 that a 64x32 NV12 picture needs at this pitch.
  const auto short_picture = encoder->submit_memory(std::span(padded).first(80 * 47), 80, false,
                                                    platform::MediaClock::now());
  ASSERT_FALSE(short_picture.has_value());
  EXPECT_EQ(short_picture.error(), "sample: picture smaller than the encoded size");
}

// The hardware encoders' way: requests and outputs come as events, polled without waiting;
// an input gives nothing back at once, and a failing event queue is fatal.
TEST_F(ScriptedEncoder, AsynchronousEventsDriveInputAndOutput) {
  // Set before adopt, because QueryInterface looks at it when the encoder asks for the event
  // queue.
  transform_.asynchronous = true;
  using Event = ScriptedTransform::Event;
  transform_.events = {Event{METransformNeedInput}, Event{METransformNeedInput}};
  transform_.script = {{{false, annex_b({kAud, kSps, kPps, kIdr})}}};
  auto encoder = MfEncoder::adopt(settings_, &transform_, true, "scripted async");
  ASSERT_TRUE(encoder.has_value()) << encoder.error();

  auto asked = encoder->poll();
  ASSERT_TRUE(asked.has_value()) << asked.error();
  // One poll empties the queue and adds up the requests, so two events give 2, where a synchronous
  // transform asks for one picture at a time.
  EXPECT_EQ(asked->need_input, 2U);
  EXPECT_EQ(asked->outputs_handled, 0U);
  EXPECT_EQ(encoder->poll()->need_input, 0U) << "no event, nothing asked";

  // ProcessInput has moved the scripted IDR to the pending steps, but the encoder may not fetch it
  // until an output event arrives.
  auto submitted = feed(*encoder, true);
  ASSERT_TRUE(submitted.has_value()) << submitted.error();
  EXPECT_EQ(submitted->outputs_handled, 0U) << "the output waits for its event";
  EXPECT_TRUE(submitted->frames.empty());

  // The unknown event stands between the two that matter, so a loop that stopped at it would not
  // see the request for input.
  transform_.events = {Event{METransformHaveOutput}, Event{MEUnknown}, Event{METransformNeedInput}};
  auto collected = encoder->poll();
  ASSERT_TRUE(collected.has_value()) << collected.error();
  EXPECT_EQ(collected->outputs_handled, 1U);
  EXPECT_EQ(collected->need_input, 1U) << "other event types are ignored";
  ASSERT_EQ(collected->frames.size(), 1U);
  EXPECT_EQ(parse(collected->frames[0]).flags, 0x03);

  // An output event whose ProcessOutput has nothing ("need more input") still counts.
  transform_.events = {Event{METransformHaveOutput}};
  // The only scripted step was used up by the poll before, so ProcessOutput has nothing to give
  // here.
  auto empty = encoder->poll();
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(empty->outputs_handled, 1U);
  EXPECT_TRUE(empty->frames.empty());

  transform_.events = {Event{MEUnknown, E_UNEXPECTED}};
  auto failed = encoder->poll();
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("encoder event: ")) << failed.error();
  // 0x8000FFFF is E_UNEXPECTED, so the code from GetEvent is carried through into the error text.
  EXPECT_NE(failed.error().find("0x8000FFFF"), std::string::npos) << failed.error();
}

TEST(MfEncoderAdopt, AsynchronousTransformWithoutEventQueueIsRefused) {
  auto session = MediaFoundationSession::start();
  ASSERT_TRUE(session.has_value());
  ScriptedTransform transform;  // offers no IMFMediaEventGenerator
  // The encoder is told the transform is asynchronous while the transform's own flag is still
  // false, so the query for the event queue fails.
  const auto encoder = MfEncoder::adopt(platform::encoder_settings_for(true, {64, 32}, 30, 2000),
                                        &transform, true, "no events");
  ASSERT_FALSE(encoder.has_value());
  EXPECT_NE(encoder.error().find("0x80004002"), std::string::npos) << encoder.error();
}

}  // namespace
}  // namespace pellux::host::win
