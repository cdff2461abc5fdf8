// DNS-SD registration through the DNS service API of dnsapi.dll. The three functions are
// resolved at run time: Wine's dnsapi does not export DnsServiceRegister, and a missing
// import would abort the process at its first call; older mingw-w64 headers declare none
// of them. The structures below follow the documented layout of windns.h.
#include <windows.h>

#include <fmt/format.h>

#include <vector>

#include "os/mdns.h"
#include "os/text_win.h"

namespace pellux::host::os {
namespace {

struct ServiceInstance;  // DNS_SERVICE_INSTANCE, only handed back and forth

using RegisterComplete = VOID(WINAPI*)(DWORD status, PVOID context, ServiceInstance* instance);

// DNS_SERVICE_REGISTER_REQUEST
struct RegisterRequest {
  ULONG Version;
  ULONG InterfaceIndex;
  ServiceInstance* pServiceInstance;
  RegisterComplete pRegisterCompletionCallback;
  PVOID pQueryContext;
  HANDLE hCredentials;
  BOOL unicastEnabled;
};

using ConstructInstanceFn = ServiceInstance*(WINAPI*)(PCWSTR, PCWSTR, PVOID, PVOID, WORD, WORD,
                                                       WORD, DWORD, PCWSTR*, PCWSTR*);
using RegisterFn = DWORD(WINAPI*)(RegisterRequest*, PVOID);
using FreeInstanceFn = VOID(WINAPI*)(ServiceInstance*);

constexpr ULONG kDnsQueryRequestVersion1 = 1;

struct DnsApi {
  ConstructInstanceFn construct = nullptr;
  RegisterFn register_service = nullptr;
  FreeInstanceFn free_instance = nullptr;
};

template <typename Fn>
Fn resolve(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

const DnsApi& dns_api() {
  static const DnsApi api = [] {
    DnsApi a;
    HMODULE module = ::LoadLibraryExW(L"dnsapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return a;
    a.construct = resolve<ConstructInstanceFn>(module, "DnsServiceConstructInstance");
    a.register_service = resolve<RegisterFn>(module, "DnsServiceRegister");
    a.free_instance = resolve<FreeInstanceFn>(module, "DnsServiceFreeInstance");
    return a;
  }();
  return api;
}

// The completion callback has no context of ours to carry the log; the process has one
// registration, so one process-wide log does.
MdnsLog* g_log = nullptr;

VOID WINAPI on_registered(DWORD status, PVOID /*context*/, ServiceInstance* instance) {
  if (g_log != nullptr && *g_log) (*g_log)(fmt::format("mDNS registration status {}", status));
  if (instance != nullptr && dns_api().free_instance != nullptr) dns_api().free_instance(instance);
}

}  // namespace

std::unique_ptr<MdnsAdvertisement> advertise_service(const MdnsServiceRecord& record,
                                                     MdnsLog log) {
  const DnsApi& api = dns_api();
  if (api.construct == nullptr || api.register_service == nullptr) {
    log("mDNS: DnsServiceRegister is not available");
    return nullptr;
  }
  // A text that cannot be converted is handed over as the empty string.
  const auto wide = [](std::string_view text) { return to_wide(text).value_or(std::wstring()); };
  const std::wstring instance = wide(record.instance_name);
  const std::wstring host = wide(record.host_name);
  std::vector<std::wstring> keys;
  std::vector<std::wstring> values;
  for (const auto& [key, value] : record.txt) {
    keys.push_back(wide(key));
    values.push_back(wide(value));
  }
  std::vector<PCWSTR> key_ptrs;
  std::vector<PCWSTR> value_ptrs;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    key_ptrs.push_back(keys[i].c_str());
    value_ptrs.push_back(values[i].c_str());
  }
  ServiceInstance* built =
      api.construct(instance.c_str(), host.c_str(), nullptr, nullptr, record.port, 0, 0,
                    static_cast<DWORD>(key_ptrs.size()), key_ptrs.data(), value_ptrs.data());
  if (built == nullptr) {
    log("mDNS: could not build service instance");
    return nullptr;
  }
  g_log = new MdnsLog(std::move(log));  // lives until the process ends, like the request
  auto* request = new RegisterRequest{kDnsQueryRequestVersion1, 0, built, on_registered,
                                      nullptr, nullptr, FALSE};
  const DWORD status = api.register_service(request, nullptr);
  (*g_log)(fmt::format("mDNS register requested ({})", status));
  return nullptr;
}

}  // namespace pellux::host::os
