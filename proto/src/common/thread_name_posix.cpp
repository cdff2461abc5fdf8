#include <pthread.h>

#include <algorithm>
#include <string>

#include "common/thread_name.h"

namespace pellux::proto {

void set_current_thread_name(std::string_view name) {
  // pthread_setname_np refuses (ERANGE) names over 15 bytes instead of cutting them.
  std::string cut(name.substr(0, std::min<std::size_t>(name.size(), 15)));
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

std::string current_thread_name() {
  char buf[16] = {};
  if (::pthread_getname_np(::pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

}  // namespace pellux::proto
