// The walk over the encoders a backend can offer, the same on every OS: the candidates are
// tried in order, a candidate that fails to start is logged as "encoder {} rejected: {}"
// (its name, the failing step's error) and the next one is tried, and the first that starts
// is logged as "encoder: {}" and used. Windows walks the Media Foundation transforms that
// MFTEnumEx returns (the hardware ones, then, when none of them starts, the system's
// software encoders); Linux walks VA-API on each render node, then libx264 / libx265.
//
// When no candidate starts, encoder_walk_error gives the start report's text: the
// localised "No hardware video encoder found (update your graphics driver)" when there was
// nothing to try, else the localised "The hardware encoder couldn’t start: {}" with the last
// rejection's error.
//
// Threads: the walk runs on the calling thread (the pipeline's "vc-video") and calls
// `open` and `log` there.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/video_texts.h"

namespace pellux::host::platform {

// Why a walk ended without an encoder.
struct EncoderWalkFailure {
  bool tried_any = false;                     // at least one candidate was tried
  std::optional<std::string> last_rejection;  // the last tried candidate's error
  bool operator==(const EncoderWalkFailure&) const = default;
};

// Joins the failures of two walks made one after the other (hardware, then software): the
// later walk's rejection is the last one when it tried anything.
EncoderWalkFailure join_walk_failures(const EncoderWalkFailure& first,
                                      const EncoderWalkFailure& second);

// The localised start-report text for a walk that found no encoder.
std::string encoder_walk_error(const EncoderWalkFailure& failure);

// The result of one candidate's attempt: nothing when the candidate turns out not to exist
// at all (Linux: an encoder this libavcodec was built without), which is skipped without a
// log line; else the started encoder or the failing step's error.
template <class Opened>
using EncoderAttempt = std::optional<std::expected<Opened, std::string>>;

// Tries `candidates` in order with `open`; `name` gives a candidate's name for the logs.
template <class Candidate, class Opened>
std::expected<Opened, EncoderWalkFailure> walk_encoder_candidates(
    std::span<const Candidate> candidates, const std::function<std::string(const Candidate&)>& name,
    const std::function<EncoderAttempt<Opened>(const Candidate&)>& open,
    const std::function<void(std::string_view)>& log) {
  EncoderWalkFailure failure;
  for (const Candidate& candidate : candidates) {
    EncoderAttempt<Opened> attempt = open(candidate);
    if (!attempt) continue;
    failure.tried_any = true;
    if (!*attempt) {
      log(encoder_rejected_log(name(candidate), attempt->error()));
      failure.last_rejection = std::move(attempt->error());
      continue;
    }
    log(encoder_chosen_log(name(candidate)));
    return std::move(**attempt);
  }
  return std::unexpected(std::move(failure));
}

}  // namespace pellux::host::platform
