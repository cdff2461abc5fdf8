#include <windows.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "os/child_process.h"
#include "os/pipe_io.h"
#include "os/text_win.h"

namespace pellux::host::os {
namespace {

HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t value_of(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

struct AttributeListDeleter {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
    ::DeleteProcThreadAttributeList(list);
    ::HeapFree(::GetProcessHeap(), 0, list);
  }
};
using AttributeList =
    std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter>;

}  // namespace

namespace detail {

std::expected<std::size_t, std::string> pipe_read(std::intptr_t pipe, std::span<char> out) {
  DWORD got = 0;
  if (::ReadFile(handle_of(pipe), out.data(), static_cast<DWORD>(out.size()), &got, nullptr)) {
    return static_cast<std::size_t>(got);
  }
  const DWORD code = ::GetLastError();
  // The child closed its end (or ended): end of input, not an error.
  if (code == ERROR_BROKEN_PIPE) return std::size_t{0};
  return std::unexpected("read: " + win32_error_text(code));
}

std::expected<void, std::string> pipe_write_all(std::intptr_t pipe, std::string_view data) {
  while (!data.empty()) {
    DWORD wrote = 0;
    if (!::WriteFile(handle_of(pipe), data.data(), static_cast<DWORD>(data.size()), &wrote,
                     nullptr)) {
      return std::unexpected("write: " + win32_error_text(::GetLastError()));
    }
    if (wrote == 0) return std::unexpected(std::string("write: nothing written"));
    data.remove_prefix(wrote);
  }
  return {};
}

void pipe_close(std::intptr_t pipe) { ::CloseHandle(handle_of(pipe)); }

}  // namespace detail

std::expected<ChildProcess, std::string> ChildProcess::spawn(const std::filesystem::path& program,
                                                             std::span<const std::string> args) {
  const std::string program_text = from_wide(program.wstring()).value_or(std::string());
  const std::string prefix = "spawn " + program_text + ": ";
  auto fail = [&prefix](DWORD code) { return std::unexpected(prefix + win32_error_text(code)); };

  // The child's ends are created inheritable, the host's ends are not; the handle list
  // below then restricts inheritance to exactly the three child handles, so handles that
  // other threads make inheritable at the same moment do not leak into this child.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE raw_in_read = nullptr, raw_in_write = nullptr, raw_out_read = nullptr,
         raw_out_write = nullptr;
  if (!::CreatePipe(&raw_in_read, &raw_in_write, &inheritable, 0)) return fail(::GetLastError());
  OwnedHandle in_read(raw_in_read), in_write(raw_in_write);
  if (!::CreatePipe(&raw_out_read, &raw_out_write, &inheritable, 0)) return fail(::GetLastError());
  OwnedHandle out_read(raw_out_read), out_write(raw_out_write);
  if (!::SetHandleInformation(in_write.get(), HANDLE_FLAG_INHERIT, 0) ||
      !::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0)) {
    return fail(::GetLastError());
  }
  OwnedHandle null_device(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                        nullptr));
  if (null_device.get() == INVALID_HANDLE_VALUE) return fail(::GetLastError());

  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  AttributeList list(
      static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(::HeapAlloc(::GetProcessHeap(), 0, list_size)));
  if (!list) return fail(ERROR_NOT_ENOUGH_MEMORY);
  if (!::InitializeProcThreadAttributeList(list.get(), 1, 0, &list_size)) {
    // Not initialised: free the memory without DeleteProcThreadAttributeList.
    ::HeapFree(::GetProcessHeap(), 0, list.release());
    return fail(::GetLastError());
  }
  HANDLE inherited[3] = {in_read.get(), out_write.get(), null_device.get()};
  if (!::UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof(inherited), nullptr, nullptr)) {
    return fail(::GetLastError());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in_read.get();
  startup.StartupInfo.hStdOutput = out_write.get();
  startup.StartupInfo.hStdError = null_device.get();
  startup.lpAttributeList = list.get();

  const auto command = to_wide(windows_command_line(program_text, args));
  if (!command) return fail(ERROR_NO_UNICODE_TRANSLATION);
  std::vector<wchar_t> command_buffer(command->begin(), command->end());
  command_buffer.push_back(L'\0');  // CreateProcessW may write into the command line

  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), command_buffer.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &info)) {
    return fail(::GetLastError());
  }
  ::CloseHandle(info.hThread);

  ChildProcess child;
  child.process_ = value_of(info.hProcess);
  child.id_ = info.dwProcessId;
  child.stdin_ = value_of(in_write.release());
  child.stdout_ = LineReader(value_of(out_read.release()));
  return child;
}

void ChildProcess::terminate() {
  if (process_ != kNone && !exit_code_) ::TerminateProcess(handle_of(process_), 1);
}

std::expected<int, std::string> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (exit_code_) return *exit_code_;
  if (process_ == kNone) return std::unexpected(std::string("wait: no process"));
  DWORD wait_ms = INFINITE;
  if (timeout != std::chrono::milliseconds::max()) {
    wait_ms = static_cast<DWORD>(std::clamp<std::int64_t>(timeout.count(), 0, INFINITE - 1));
  }
  const DWORD rc = ::WaitForSingleObject(handle_of(process_), wait_ms);
  if (rc == WAIT_TIMEOUT) return std::unexpected(std::string("timed out"));
  if (rc != WAIT_OBJECT_0) return std::unexpected("wait: " + win32_error_text(::GetLastError()));
  DWORD code = 0;
  if (!::GetExitCodeProcess(handle_of(process_), &code)) {
    return std::unexpected("wait: " + win32_error_text(::GetLastError()));
  }
  exit_code_ = static_cast<int>(code);
  return *exit_code_;
}

void ChildProcess::release() {
  close_stdin();
  if (process_ != kNone) {
    if (!exit_code_) {
      terminate();
      (void)wait(std::chrono::milliseconds::max());
    }
    ::CloseHandle(handle_of(process_));
    process_ = kNone;
  }
  stdout_.close();
}

}  // namespace pellux::host::os
