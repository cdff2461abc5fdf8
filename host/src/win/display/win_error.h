// The system's text for an HRESULT, as the media code's error texts carry it
// ("DuplicateOutput: {}", "MFTEnumEx: {}"): FormatMessageW's message followed by the code in
// hex, "Not implemented (0x80004001)", or the code alone when the system has no message for
// it (most DXGI and Media Foundation codes outside their own modules).
//
// Threads: any.
#pragma once

#include <cstdint>
#include <string>

namespace pellux::host::win {

std::string hresult_text(long hr);

}  // namespace pellux::host::win
