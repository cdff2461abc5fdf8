#include "win/audio/wasapi_loopback.h"

#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <objbase.h>
#include <wrl/client.h>

#include <expected>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "log/log.h"
#include "msg/kind.h"
#include "os/text_win.h"
#include "platform/audio_packet.h"
#include "platform/audio_restart.h"
#include "platform/media_time.h"
#include "win/display/win_error.h"

namespace pellux::host::win {
namespace {

using Microsoft::WRL::ComPtr;
using LogFn = std::function<void(std::string_view)>;

// 20 ms in 100-ns units.
constexpr REFERENCE_TIME kBufferDuration = 200000;

std::string step_error(std::string_view step, HRESULT hr) {
  return fmt::format("{}: {}", step, hresult_text(hr));
}

// The thread's stay in the multithreaded apartment for one round of the outer loop.
class ComApartment {
 public:
  ComApartment() : result_(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

struct CoTaskText {
  wchar_t* text = nullptr;
  ~CoTaskText() { ::CoTaskMemFree(text); }
};

std::expected<std::wstring, std::string> default_render_id(IMMDeviceEnumerator* enumerator,
                                                           ComPtr<IMMDevice>* device_out) {
  ComPtr<IMMDevice> device;
  if (const HRESULT hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device);
      FAILED(hr)) {
    return std::unexpected(step_error("GetDefaultAudioEndpoint", hr));
  }
  CoTaskText id;
  if (const HRESULT hr = device->GetId(&id.text); FAILED(hr) || id.text == nullptr) {
    return std::unexpected(step_error("GetId", FAILED(hr) ? hr : E_POINTER));
  }
  if (device_out != nullptr) *device_out = device;
  return std::wstring(id.text);
}

class Capture {
 public:
  Capture(platform::OutgoingSink sink, std::shared_ptr<std::atomic<bool>> stop,
          AudioCaptureOptions options)
      : sink_(std::move(sink)),
        stop_(std::move(stop)),
        log_(options.log ? std::move(options.log)
                         : LogFn([](std::string_view line) { host::log(line); })),
        counters_(options.counters ? std::move(options.counters)
                                   : std::make_shared<AudioCaptureCounters>()) {}

  void run() {
    platform::AudioRetryLog retry_log;
    while (!stopped()) {
      const std::expected<void, std::string> ended = capture_once(retry_log);
      if (ended || stopped()) continue;
      counters_->failures.fetch_add(1, std::memory_order_relaxed);
      if (auto line = retry_log.on_failure(ended.error())) log_(*line);
      pause(platform::kAudioRetryPause);
    }
  }

 private:
  bool stopped() const { return stop_->load() || sink_.is_closed(); }

  void pause(std::chrono::milliseconds length) const {
    const platform::MediaTime until = platform::MediaClock::now() + length;
    while (!stopped() && platform::MediaClock::now() < until) {
      std::this_thread::sleep_for(platform::kAudioPollSleep);
    }
  }

  // One opened device, until a stop flag or a change of the default device (success) or a
  // failure (its text).
  std::expected<void, std::string> capture_once(platform::AudioRetryLog& retry_log) {
    ComApartment apartment;
    if (FAILED(apartment.result()) && apartment.result() != RPC_E_CHANGED_MODE) {
      return std::unexpected(step_error("CoInitializeEx", apartment.result()));
    }
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (const HRESULT hr = ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                              IID_PPV_ARGS(&enumerator));
        FAILED(hr)) {
      return std::unexpected(step_error("MMDeviceEnumerator", hr));
    }
    ComPtr<IMMDevice> device;
    auto opened_id = default_render_id(enumerator.Get(), &device);
    if (!opened_id) return std::unexpected(opened_id.error());
    ComPtr<IAudioClient> client;
    if (const HRESULT hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                            reinterpret_cast<void**>(client.GetAddressOf()));
        FAILED(hr)) {
      return std::unexpected(step_error("Activate", hr));
    }
    WAVEFORMATEX* mix = nullptr;
    if (const HRESULT hr = client->GetMixFormat(&mix); FAILED(hr) || mix == nullptr) {
      return std::unexpected(step_error("GetMixFormat", FAILED(hr) ? hr : E_POINTER));
    }
    const platform::MixFormat format{mix->nSamplesPerSec, mix->nChannels, mix->wBitsPerSample,
                                     platform::mix_is_float(mix->wFormatTag, mix->wBitsPerSample)};
    const HRESULT initialised = client->Initialize(
        AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, kBufferDuration, 0, mix, nullptr);
    ::CoTaskMemFree(mix);
    if (FAILED(initialised)) return std::unexpected(step_error("Initialize", initialised));
    ComPtr<IAudioCaptureClient> capture;
    if (const HRESULT hr = client->GetService(IID_PPV_ARGS(&capture)); FAILED(hr)) {
      return std::unexpected(step_error("GetService", hr));
    }
    if (const HRESULT hr = client->Start(); FAILED(hr)) {
      return std::unexpected(step_error("Start", hr));
    }
    log_(platform::audio_opened_log(format));
    retry_log.on_opened();

    platform::MediaTime last_check = platform::MediaClock::now();
    while (!stopped()) {
      std::this_thread::sleep_for(platform::kAudioPollSleep);
      const platform::MediaTime now = platform::MediaClock::now();
      if (platform::device_check_due(last_check, now)) {
        last_check = now;
        auto current = default_render_id(enumerator.Get(), nullptr);
        const std::optional<std::string> current_text =
            current ? std::optional<std::string>(narrow(*current)) : std::nullopt;
        if (platform::default_device_changed(narrow(*opened_id), current_text)) {
          log_(platform::kAudioDeviceChangedLog);
          client->Stop();
          return {};
        }
      }
      if (auto drained = drain(capture.Get(), format); !drained) {
        client->Stop();
        return drained;
      }
    }
    client->Stop();
    return {};
  }

  std::expected<void, std::string> drain(IAudioCaptureClient* capture,
                                         const platform::MixFormat& format) {
    for (;;) {
      UINT32 next = 0;
      if (const HRESULT hr = capture->GetNextPacketSize(&next); FAILED(hr)) {
        return std::unexpected(step_error("GetNextPacketSize", hr));
      }
      if (next == 0) return {};
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      if (const HRESULT hr = capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
          FAILED(hr)) {
        return std::unexpected(step_error("GetBuffer", hr));
      }
      const bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
      const std::size_t bytes =
          static_cast<std::size_t>(frames) * format.channels * (format.bits_per_sample / 8);
      // The queue is read before the conversion: a dropped packet costs nothing.
      if (platform::audio_packet_may_send(sink_.queued_bytes())) {
        proto::Bytes packet = platform::build_audio_packet(
            format, proto::ByteView(data, silent || data == nullptr ? 0 : bytes), frames, silent);
        capture->ReleaseBuffer(frames);
        sink_.send(proto::MessageKind::Audio, std::move(packet));
        counters_->packets_sent.fetch_add(1, std::memory_order_relaxed);
      } else {
        capture->ReleaseBuffer(frames);
        counters_->packets_dropped.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }

  // Endpoint ids compared as UTF-8 text; an id that does not convert counts as unreadable.
  static std::string narrow(const std::wstring& id) { return os::from_wide(id).value_or(""); }

  platform::OutgoingSink sink_;
  const std::shared_ptr<std::atomic<bool>> stop_;
  const LogFn log_;
  const std::shared_ptr<AudioCaptureCounters> counters_;
};

}  // namespace

void run_audio_capture(platform::OutgoingSink sink, std::shared_ptr<std::atomic<bool>> stop,
                       AudioCaptureOptions options) {
  Capture(std::move(sink), std::move(stop), std::move(options)).run();
}

platform::AudioPipelineBody audio_capture_body(AudioCaptureOptions options) {
  return [options = std::move(options)](platform::OutgoingSink sink,
                                        std::shared_ptr<std::atomic<bool>> stop) {
    run_audio_capture(std::move(sink), std::move(stop), options);
  };
}

}  // namespace pellux::host::win
