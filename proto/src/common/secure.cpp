#include "common/secure.h"

#include <cstring>

namespace pellux::proto {

namespace {
// Calling memset through a volatile pointer keeps the compiler from proving the store
// dead, on every compiler and OS alike.
void* (*volatile memset_v)(void*, int, std::size_t) = std::memset;
}  // namespace

void secure_wipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) memset_v(data, 0, size);
}

}  // namespace pellux::proto
