// Feeds arbitrary bytes to split_annex_b and checks that the units account for the whole
// stream: each lies inside the input behind a 00 00 01, in order; between two units there
// are only zeros and the next start code; no unit holds a start code; only the last unit
// may end with a zero byte, and it runs to the end of the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "nal/annex_b.h"

using namespace pellux::proto;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool has_start_code(const std::uint8_t* begin, const std::uint8_t* end) {
  const std::uint8_t code[] = {0, 0, 1};
  return std::search(begin, end, code, code + 3) != end;
}

bool is_start_code(const std::uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView stream(data, size);
  const std::vector<ByteView> units = split_annex_b(stream);
  const std::uint8_t* const end = data + size;

  if (units.empty()) {
    check(!has_start_code(data, end));
    return 0;
  }
  const std::uint8_t* previous_end = nullptr;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint8_t* b = units[i].data();
    const std::uint8_t* e = b + units[i].size();
    check(b >= data + 3 && e <= end && b <= e);
    check(is_start_code(b - 3));
    check(!has_start_code(b, e));
    if (i == 0) {
      check(!has_start_code(data, b - 1));  // no earlier start code was passed over
    } else {
      check(b - 3 >= previous_end);
      check(std::all_of(previous_end, b - 3, [](std::uint8_t x) { return x == 0; }));
    }
    if (i + 1 < units.size()) {
      check(units[i].empty() || units[i].back() != 0);
    } else {
      check(e == end);
    }
    previous_end = e;
  }
  return 0;
}
