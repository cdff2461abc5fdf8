// The pairing consent dialog's answer. The pairing code stores the device according to it:
// declined (the connection is refused and closed), the user's own device (trusted
// permanently) or someone else's device (remote help, trusted for `seconds`).
//
// The dialog asks first whether to allow the device. When the client asked for a limited
// time, a Yes allows it for that time. Otherwise a second question asks whether it is the
// user's own device: Yes trusts it permanently, No (or no answer within two minutes) makes
// it someone else's device for 7200 seconds.
#pragma once

#include <cstdint>
#include <variant>

namespace pellux::host::platform {

namespace consent {
struct Declined {
  bool operator==(const Declined&) const = default;
};
struct OwnDevice {
  bool operator==(const OwnDevice&) const = default;
};
struct SomeoneElsesDevice {
  std::uint32_t seconds = 0;  // the length of the grant
  bool operator==(const SomeoneElsesDevice&) const = default;
};
}  // namespace consent

// The length of the grant when the user says the device is not theirs.
inline constexpr std::uint32_t kSomeoneElsesDeviceSeconds = 7200;

using ConsentAnswer = std::variant<consent::Declined, consent::OwnDevice, consent::SomeoneElsesDevice>;

}  // namespace pellux::host::platform
