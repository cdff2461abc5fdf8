#include "platform/encoder_walk.h"

#include "i18n/tr.h"

namespace pellux::host::platform {

EncoderWalkFailure join_walk_failures(const EncoderWalkFailure& first,
                                      const EncoderWalkFailure& second) {
  EncoderWalkFailure joined;
  joined.tried_any = first.tried_any || second.tried_any;
  joined.last_rejection = second.last_rejection ? second.last_rejection : first.last_rejection;
  return joined;
}

std::string encoder_walk_error(const EncoderWalkFailure& failure) {
  if (!failure.tried_any || !failure.last_rejection) return i18n::tr(msg::kNoHardwareEncoder);
  return i18n::tr(msg::kEncoderStartFailed, {*failure.last_rejection});
}

}  // namespace pellux::host::platform
