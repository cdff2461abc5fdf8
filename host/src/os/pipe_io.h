// The per-OS pipe primitives behind LineReader and ChildProcess (internal to os/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace pellux::host::os::detail {

// One read; 0 means end of input (the writer closed its end or the child ended).
std::expected<std::size_t, std::string> pipe_read(std::intptr_t pipe, std::span<char> out);
std::expected<void, std::string> pipe_write_all(std::intptr_t pipe, std::string_view data);
void pipe_close(std::intptr_t pipe);

}  // namespace pellux::host::os::detail
