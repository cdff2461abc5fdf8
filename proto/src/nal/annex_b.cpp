#include "nal/annex_b.h"

#include <cstddef>

namespace pellux::proto {

std::vector<ByteView> split_annex_b(ByteView stream) {
  std::vector<ByteView> units;
  const std::size_t n = stream.size();
  if (n < 3) return units;

  // Begin offsets of the units, i.e. the positions just behind each start code.
  std::vector<std::size_t> begins;
  for (std::size_t p = 0; p + 3 <= n;) {
    if (stream[p] == 0x00 && stream[p + 1] == 0x00 && stream[p + 2] == 0x01) {
      begins.push_back(p + 3);
      p += 3;
    } else {
      ++p;
    }
  }

  units.reserve(begins.size());
  for (std::size_t i = 0; i < begins.size(); ++i) {
    const std::size_t begin = begins[i];
    std::size_t end = n;
    if (i + 1 < begins.size()) {
      end = begins[i + 1] - 3;  // where the next start code sits
      while (end > begin && stream[end - 1] == 0x00) --end;
    }
    units.push_back(stream.subspan(begin, end - begin));
  }
  return units;
}

}  // namespace pellux::proto
