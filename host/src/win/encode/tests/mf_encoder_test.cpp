#include "win/encode/mf_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/tr.h"
#include "win/encode/media_foundation.h"

namespace pellux::host::win {
namespace {

// Under Wine MFTEnumEx finds no video encoder of any kind (hardware or software), so the
// walk ends with the error reply the client sees; on a PC with an encoder this test checks
// that the walk chose one and logged it.
TEST(MfEncoder, WalkEndsWithTheStartReportTextWhenNothingStarts) {
  auto session = MediaFoundationSession::start();
  ASSERT_TRUE(session.has_value()) << session.error();
  const platform::EncoderSettings settings =
      platform::encoder_settings_for(true, {1280, 720}, 30, 4000);
  std::vector<std::string> logs;
  auto encoder =
      MfEncoder::open(settings, nullptr, [&](std::string_view line) { logs.emplace_back(line); });
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.front(),
            "encoder: no hardware encoder started; trying the system's software encoders")
      << "without a device only the software encoders are walked";
  if (encoder) {
    EXPECT_EQ(logs.back(), "encoder: " + std::string(encoder->name()));
    EXPECT_FALSE(encoder->takes_textures());
    GTEST_SKIP() << "this system has a software encoder: " << encoder->name();
  }
  EXPECT_EQ(encoder.error(), i18n::tr(msg::kNoHardwareEncoder));
  EXPECT_EQ(i18n::tr_in(i18n::UiLanguage::English, msg::kNoHardwareEncoder),
            "No hardware video encoder found (update your graphics driver)");
}

}  // namespace
}  // namespace pellux::host::win
