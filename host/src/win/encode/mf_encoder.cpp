#include "win/encode/mf_encoder.h"

#include <windows.h>
#include <codecapi.h>
#include <strmif.h>  // ICodecAPI (icodecapi.h redefines what strmif.h declares)
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "nal/annex_b.h"
#include "os/text_win.h"
#include "platform/encoder_walk.h"
#include "platform/nal_rules.h"
#include "win/display/win_error.h"

namespace pellux::host::win {
namespace {

using Microsoft::WRL::ComPtr;

constexpr UINT32 kEncoderFlagsHardware = MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER;
constexpr UINT32 kEncoderFlagsSoftware =
    MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_SORTANDFILTER;
// The output buffer the loop supplies when the transform does not allocate its own.
constexpr DWORD kMinOutputBuffer = 4194304;
constexpr DWORD kProvidesSamplesMask =
    MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES;
constexpr UINT32 kProgressive = MFVideoInterlace_Progressive;  // 2
constexpr std::string_view kSoftwareFallbackLog =
    "encoder: no hardware encoder started; trying the system's software encoders";

std::string step_error(std::string_view step, HRESULT hr) {
  return fmt::format("{}: {}", step, hresult_text(hr));
}

struct Candidate {
  ComPtr<IMFActivate> activate;
  std::string name;
  bool hardware = false;
};

std::string friendly_name(IMFActivate* activate) {
  wchar_t* name = nullptr;
  UINT32 length = 0;
  if (FAILED(activate->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &name, &length)) ||
      name == nullptr) {
    return "unknown encoder";
  }
  std::string text = os::from_wide(std::wstring_view(name, length)).value_or("unknown encoder");
  ::CoTaskMemFree(name);
  return text;
}

std::expected<std::vector<Candidate>, std::string> enumerate(bool h264, bool hardware) {
  const MFT_REGISTER_TYPE_INFO input{MFMediaType_Video, MFVideoFormat_NV12};
  const MFT_REGISTER_TYPE_INFO output{MFMediaType_Video,
                                      h264 ? MFVideoFormat_H264 : MFVideoFormat_HEVC};
  IMFActivate** found = nullptr;
  UINT32 count = 0;
  const HRESULT hr = ::MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER,
                                 hardware ? kEncoderFlagsHardware : kEncoderFlagsSoftware, &input,
                                 &output, &found, &count);
  if (FAILED(hr)) return std::unexpected(step_error("MFTEnumEx", hr));
  std::vector<Candidate> candidates;
  for (UINT32 i = 0; i < count; ++i) {
    Candidate candidate;
    candidate.activate.Attach(found[i]);  // the array's reference becomes ours
    candidate.name = friendly_name(candidate.activate.Get());
    candidate.hardware = hardware;
    candidates.push_back(std::move(candidate));
  }
  ::CoTaskMemFree(found);
  return candidates;
}

VARIANT variant_ui4(ULONG value) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = value;
  return v;
}

VARIANT variant_true() {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = VARIANT_TRUE;
  return v;
}

void set_codec_value(ICodecAPI* api, const GUID& key, VARIANT value) {
  api->SetValue(&key, &value);  // each failure ignored: not every encoder has every knob
}

std::expected<ComPtr<IMFMediaType>, std::string> video_type(const GUID& subtype,
                                                            const platform::EncoderSettings& s) {
  ComPtr<IMFMediaType> type;
  if (const HRESULT hr = ::MFCreateMediaType(&type); FAILED(hr)) {
    return std::unexpected(hresult_text(hr));
  }
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, subtype);
  ::MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, s.size.width, s.size.height);
  ::MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, s.fps, 1);
  ::MFSetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
  type->SetUINT32(MF_MT_INTERLACE_MODE, kProgressive);
  return type;
}

// A started transform, before the stream begins.
struct Started {
  Candidate candidate;
  ComPtr<IMFTransform> transform;
  ComPtr<ICodecAPI> codec_api;
  bool async = false;
};

// One candidate through the set-up steps; the first failing step's error rejects it.
std::expected<Started, std::string> start_candidate(const Candidate& candidate,
                                                    const platform::EncoderSettings& settings,
                                                    IMFDXGIDeviceManager* manager) {
  Started started;
  started.candidate = candidate;
  if (const HRESULT hr = candidate.activate->ActivateObject(IID_PPV_ARGS(&started.transform));
      FAILED(hr)) {
    return std::unexpected(step_error("activate", hr));
  }
  ComPtr<IMFAttributes> attributes;
  if (SUCCEEDED(started.transform->GetAttributes(&attributes)) && attributes) {
    UINT32 async = 0;
    started.async = SUCCEEDED(attributes->GetUINT32(MF_TRANSFORM_ASYNC, &async)) && async != 0;
  }
  // Hardware transforms are asynchronous and must be unlocked before use; a synchronous
  // software transform has nothing to unlock.
  if (candidate.hardware || started.async) {
    if (!attributes) return std::unexpected(step_error("async unlock", E_NOINTERFACE));
    if (const HRESULT hr = attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, TRUE); FAILED(hr)) {
      return std::unexpected(step_error("async unlock", hr));
    }
  }
  if (attributes) attributes->SetUINT32(MF_LOW_LATENCY, TRUE);  // failure ignored
  if (candidate.hardware) {
    if (const HRESULT hr = started.transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER,
                                                             reinterpret_cast<ULONG_PTR>(manager));
        FAILED(hr)) {
      return std::unexpected(step_error("D3D manager", hr));
    }
  }
  // IID_ICodecAPI from strmiids: mingw-w64 declares no __uuidof for ICodecAPI.
  if (SUCCEEDED(started.transform->QueryInterface(
          IID_ICodecAPI, reinterpret_cast<void**>(started.codec_api.ReleaseAndGetAddressOf()))) &&
      started.codec_api) {
    ICodecAPI* api = started.codec_api.Get();
    set_codec_value(api, CODECAPI_AVLowLatencyMode, variant_true());
    set_codec_value(api, CODECAPI_AVEncCommonRateControlMode,
                    variant_ui4(eAVEncCommonRateControlMode_CBR));
    set_codec_value(api, CODECAPI_AVEncCommonMeanBitRate, variant_ui4(settings.bitrate_bps));
    set_codec_value(api, CODECAPI_AVEncMPVGOPSize, variant_ui4(0));
    set_codec_value(api, CODECAPI_AVEncMPVDefaultBPictureCount, variant_ui4(0));
    set_codec_value(api, CODECAPI_AVEncCommonQualityVsSpeed, variant_ui4(50));
  }
  auto output = video_type(settings.h264 ? MFVideoFormat_H264 : MFVideoFormat_HEVC, settings);
  if (!output) return std::unexpected(output.error());
  (*output)->SetUINT32(MF_MT_AVG_BITRATE, settings.bitrate_bps);
  (*output)->SetUINT32(MF_MT_MPEG2_PROFILE, settings.profile);
  if (const HRESULT hr = started.transform->SetOutputType(0, output->Get(), 0); FAILED(hr)) {
    return std::unexpected(step_error("output type", hr));
  }
  auto input = video_type(MFVideoFormat_NV12, settings);
  if (!input) return std::unexpected(input.error());
  if (const HRESULT hr = started.transform->SetInputType(0, input->Get(), 0); FAILED(hr)) {
    return std::unexpected(step_error("input type", hr));
  }
  return started;
}

}  // namespace

struct MfEncoder::State {
  platform::EncoderSettings settings;
  std::string name;
  bool hardware = false;
  bool async = false;
  ComPtr<IMFActivate> activate;
  ComPtr<IMFTransform> transform;
  ComPtr<ICodecAPI> codec_api;
  ComPtr<IMFMediaEventGenerator> events;
  ComPtr<IMFDXGIDeviceManager> manager;
  platform::ParameterSetStore parameter_sets;
  platform::MediaTime stream_start = platform::MediaClock::now();
  bool sync_input_requested = false;  // a synchronous transform's one outstanding request

  ~State() {
    if (transform) {
      transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
      transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
    }
    codec_api.Reset();
    events.Reset();
    transform.Reset();
    if (activate) activate->ShutdownObject();
    manager.Reset();
    parameter_sets.clear();
  }

  // The sequence header of the current output type, as NAL units, when a key frame came
  // without in-band parameter sets.
  void fill_from_sequence_header() {
    ComPtr<IMFMediaType> type;
    if (FAILED(transform->GetOutputCurrentType(0, &type))) return;
    UINT32 size = 0;
    if (FAILED(type->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &size)) || size == 0) return;
    proto::Bytes header(size);
    if (FAILED(type->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, header.data(), size, &size))) return;
    header.resize(size);
    const std::vector<proto::ByteView> units = proto::split_annex_b(header);
    parameter_sets.fill_from_sequence_header(units);
  }

  // One ProcessOutput. Returns false (with no error) on "need more input".
  std::expected<bool, std::string> collect_one(EncoderEvents& events_out) {
    MFT_OUTPUT_STREAM_INFO info{};
    if (const HRESULT hr = transform->GetOutputStreamInfo(0, &info); FAILED(hr)) {
      return std::unexpected(step_error("ProcessOutput", hr));
    }
    MFT_OUTPUT_DATA_BUFFER buffer{};
    ComPtr<IMFSample> supplied;
    if ((info.dwFlags & kProvidesSamplesMask) == 0) {
      ComPtr<IMFMediaBuffer> memory;
      HRESULT hr = ::MFCreateMemoryBuffer(std::max(info.cbSize, kMinOutputBuffer), &memory);
      if (SUCCEEDED(hr)) hr = ::MFCreateSample(&supplied);
      if (SUCCEEDED(hr)) hr = supplied->AddBuffer(memory.Get());
      if (FAILED(hr)) return std::unexpected(step_error("ProcessOutput", hr));
      buffer.pSample = supplied.Get();
    }
    DWORD status = 0;
    const HRESULT hr = transform->ProcessOutput(0, 1, &buffer, &status);
    // The transform's own sample and any event collection are ours to release.
    ComPtr<IMFSample> produced;
    if (buffer.pSample != nullptr && buffer.pSample != supplied.Get())
      produced.Attach(buffer.pSample);
    if (buffer.pEvents != nullptr) buffer.pEvents->Release();
    if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
      ComPtr<IMFMediaType> type;
      if (SUCCEEDED(transform->GetOutputAvailableType(0, 0, &type))) {
        transform->SetOutputType(0, type.Get(), 0);
      }
      return true;
    }
    if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return false;
    if (FAILED(hr)) return std::unexpected(step_error("ProcessOutput", hr));

    IMFSample* sample = produced ? produced.Get() : supplied.Get();
    ComPtr<IMFMediaBuffer> contiguous;
    if (FAILED(sample->ConvertToContiguousBuffer(&contiguous))) return true;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(contiguous->Lock(&data, nullptr, &length))) return true;
    const proto::Bytes bytes(data, data + length);
    contiguous->Unlock();

    const std::vector<proto::ByteView> units = proto::split_annex_b(bytes);
    const platform::EncoderOutput output = platform::sort_encoder_output(units, settings.h264);
    if (parameter_sets.take(output)) fill_from_sequence_header();
    if (auto frame = platform::frame_for_output(
            output, parameter_sets, settings.h264,
            platform::frame_timestamp_us(stream_start, platform::MediaClock::now()),
            static_cast<std::uint16_t>(settings.size.width),
            static_cast<std::uint16_t>(settings.size.height))) {
      events_out.frames.push_back(std::move(*frame));
    }
    return true;
  }

  std::expected<EncoderEvents, std::string> submit(IMFMediaBuffer* media, bool key_frame,
                                                   platform::MediaTime now) {
    if (key_frame && codec_api) {
      VARIANT one = variant_ui4(1);
      codec_api->SetValue(&CODECAPI_AVEncVideoForceKeyFrame, &one);
    }
    ComPtr<IMFSample> sample;
    HRESULT hr = ::MFCreateSample(&sample);
    if (SUCCEEDED(hr)) hr = sample->AddBuffer(media);
    if (FAILED(hr)) return std::unexpected(step_error("sample", hr));
    sample->SetSampleTime(platform::sample_time_100ns(stream_start, now));
    sample->SetSampleDuration(platform::sample_duration_100ns(settings.fps));
    if (hr = transform->ProcessInput(0, sample.Get(), 0); FAILED(hr)) {
      return std::unexpected(step_error("ProcessInput", hr));
    }
    EncoderEvents events_out;
    if (async) return events_out;
    // A synchronous transform: its outputs now, then it asks for the next picture.
    sync_input_requested = false;
    for (;;) {
      auto collected = collect_one(events_out);
      if (!collected) return std::unexpected(collected.error());
      if (!*collected) break;
      ++events_out.outputs_handled;
    }
    return events_out;
  }
};

MfEncoder::MfEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
MfEncoder::MfEncoder(MfEncoder&&) noexcept = default;
MfEncoder& MfEncoder::operator=(MfEncoder&&) noexcept = default;
MfEncoder::~MfEncoder() = default;

std::expected<MfEncoder, std::string> MfEncoder::open(const platform::EncoderSettings& settings,
                                                      ID3D11Device* device, LogFn log) {
  auto state = std::make_unique<State>();
  state->settings = settings;

  // The device manager is made before any candidate is tried.
  if (device != nullptr) {
    UINT token = 0;
    HRESULT hr = ::MFCreateDXGIDeviceManager(&token, &state->manager);
    if (SUCCEEDED(hr)) hr = state->manager->ResetDevice(device, token);
    if (FAILED(hr)) return std::unexpected(step_error("D3D manager", hr));
  }

  const std::function<std::string(const Candidate&)> name_of = [](const Candidate& c) {
    return c.name;
  };
  const std::function<platform::EncoderAttempt<Started>(const Candidate&)> try_start =
      [&](const Candidate& c) -> platform::EncoderAttempt<Started> {
    return start_candidate(c, settings, state->manager.Get());
  };

  platform::EncoderWalkFailure failure;
  std::optional<Started> chosen;
  if (device != nullptr) {
    auto hardware = enumerate(settings.h264, true);
    if (!hardware) return std::unexpected(hardware.error());
    auto walked =
        platform::walk_encoder_candidates<Candidate, Started>(*hardware, name_of, try_start, log);
    if (walked) {
      chosen.emplace(std::move(*walked));
    } else {
      failure = walked.error();
    }
  }
  if (!chosen) {
    log(kSoftwareFallbackLog);
    auto software = enumerate(settings.h264, false);
    if (!software) return std::unexpected(software.error());
    auto walked =
        platform::walk_encoder_candidates<Candidate, Started>(*software, name_of, try_start, log);
    if (!walked) {
      return std::unexpected(
          platform::encoder_walk_error(platform::join_walk_failures(failure, walked.error())));
    }
    chosen.emplace(std::move(*walked));
  }

  state->hardware = chosen->candidate.hardware;
  state->activate = chosen->candidate.activate;
  state->codec_api = chosen->codec_api;
  return begin(std::move(state), chosen->transform, chosen->async, chosen->candidate.name);
}

std::expected<MfEncoder, std::string> MfEncoder::begin(std::unique_ptr<State> state,
                                                       ComPtr<IMFTransform> transform, bool async,
                                                       std::string name) {
  state->name = std::move(name);
  state->async = async;
  state->transform = std::move(transform);
  if (state->async) {
    if (const HRESULT hr = state->transform.As(&state->events); FAILED(hr)) {
      return std::unexpected(hresult_text(hr));
    }
  }
  state->transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
  state->transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
  state->transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
  state->sync_input_requested = false;
  return MfEncoder(std::move(state));
}

std::expected<MfEncoder, std::string> MfEncoder::adopt(const platform::EncoderSettings& settings,
                                                       IMFTransform* transform, bool async,
                                                       std::string name) {
  auto state = std::make_unique<State>();
  state->settings = settings;
  ComPtr<IMFTransform> held(transform);
  if (FAILED(held->QueryInterface(
          IID_ICodecAPI, reinterpret_cast<void**>(state->codec_api.ReleaseAndGetAddressOf())))) {
    state->codec_api.Reset();
  }
  return begin(std::move(state), std::move(held), async, std::move(name));
}

std::expected<std::unique_ptr<PictureEncoder>, std::string> MfEncoder::open_picture_encoder(
    const platform::EncoderSettings& settings, ID3D11Device* device, EncoderLog log) {
  auto encoder = open(settings, device, std::move(log));
  if (!encoder) return std::unexpected(std::move(encoder.error()));
  return std::make_unique<MfEncoder>(std::move(*encoder));
}

std::string_view MfEncoder::name() const { return state_->name; }

bool MfEncoder::takes_textures() const { return state_->hardware; }

void MfEncoder::set_stream_start(platform::MediaTime start) { state_->stream_start = start; }

std::expected<EncoderEvents, std::string> MfEncoder::poll() {
  State& s = *state_;
  EncoderEvents out;
  if (!s.async) {
    if (!s.sync_input_requested) {
      s.sync_input_requested = true;
      out.need_input = 1;
    }
    return out;
  }
  for (;;) {
    ComPtr<IMFMediaEvent> event;
    const HRESULT hr = s.events->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event);
    if (hr == MF_E_NO_EVENTS_AVAILABLE) break;
    if (FAILED(hr)) return std::unexpected(step_error("encoder event", hr));
    MediaEventType type = MEUnknown;
    if (FAILED(event->GetType(&type))) continue;
    if (type == METransformNeedInput) {
      ++out.need_input;
    } else if (type == METransformHaveOutput) {
      auto collected = s.collect_one(out);
      if (!collected) return std::unexpected(collected.error());
      ++out.outputs_handled;
    }
  }
  return out;
}

std::expected<EncoderEvents, std::string> MfEncoder::submit_texture(ID3D11Texture2D* texture,
                                                                    bool key_frame,
                                                                    platform::MediaTime now) {
  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr = ::MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Texture2D), texture, 0, FALSE, &buffer);
  ComPtr<IMF2DBuffer> planar;
  if (SUCCEEDED(hr)) hr = buffer.As(&planar);
  DWORD length = 0;
  if (SUCCEEDED(hr)) hr = planar->GetContiguousLength(&length);
  if (SUCCEEDED(hr)) hr = buffer->SetCurrentLength(length);
  if (FAILED(hr)) return std::unexpected(step_error("surface buffer", hr));
  return state_->submit(buffer.Get(), key_frame, now);
}

std::expected<EncoderEvents, std::string> MfEncoder::submit_memory(
    std::span<const std::uint8_t> nv12, std::size_t pitch, bool key_frame,
    platform::MediaTime now) {
  const platform::PixelSize size = state_->settings.size;
  const std::size_t rows = static_cast<std::size_t>(size.height) * 3 / 2;
  const std::size_t packed = static_cast<std::size_t>(size.width) * rows;
  if (pitch < size.width || nv12.size() < pitch * rows) {
    return std::unexpected(std::string("sample: picture smaller than the encoded size"));
  }
  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr = ::MFCreateMemoryBuffer(static_cast<DWORD>(packed), &buffer);
  BYTE* data = nullptr;
  if (SUCCEEDED(hr)) hr = buffer->Lock(&data, nullptr, nullptr);
  if (FAILED(hr)) return std::unexpected(step_error("sample", hr));
  for (std::size_t row = 0; row < rows; ++row) {
    std::memcpy(data + row * size.width, nv12.data() + row * pitch, size.width);
  }
  buffer->Unlock();
  buffer->SetCurrentLength(static_cast<DWORD>(packed));
  return state_->submit(buffer.Get(), key_frame, now);
}

void MfEncoder::set_bitrate(std::uint64_t kbps) {
  if (!state_->codec_api) return;
  VARIANT rate = variant_ui4(platform::encoder_bitrate_bps(kbps));
  state_->codec_api->SetValue(&CODECAPI_AVEncCommonMeanBitRate, &rate);
}

}  // namespace pellux::host::win
