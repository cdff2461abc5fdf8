// The XML reader on Windows: XmlLite, the pull parser that ships with Windows (xmllite.dll),
// resolved at run time because mingw-w64 has no import library for it. DTDs are refused,
// so no entity can expand or reach outside the document.
#include <windows.h>
#include <objidl.h>
#include <shlwapi.h>
#include <xmllite.h>

#include <vector>

#include "net/xml_scan.h"
#include "os/text_win.h"

namespace pellux::host::net {
namespace {

// IID_IXmlReader, as xmllite.h gives it (its DEFINE_GUID needs initguid.h to define it).
constexpr GUID kIidXmlReader = {0x7279fc81, 0x709d, 0x4095, {0xb6, 0x3d, 0x69, 0xfe, 0x4b, 0x0d, 0x90, 0x30}};

using CreateXmlReaderFn = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

CreateXmlReaderFn create_reader_fn() {
  static const CreateXmlReaderFn fn = [] {
    HMODULE module = ::LoadLibraryExW(L"xmllite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return CreateXmlReaderFn{nullptr};
    return reinterpret_cast<CreateXmlReaderFn>(
        reinterpret_cast<void*>(::GetProcAddress(module, "CreateXmlReader")));
  }();
  return fn;
}

template <typename T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p != nullptr) p->Release();
  }
};

std::string narrow(const wchar_t* text, UINT length) {
  if (text == nullptr) return {};
  return os::from_wide(std::wstring_view(text, length)).value_or(std::string());
}

}  // namespace

bool scan_xml(std::string_view document, const std::function<void(const XmlElement&)>& on_close) {
  const CreateXmlReaderFn create = create_reader_fn();
  if (create == nullptr || document.size() > 0x7fffffff) return false;
  ComPtr<IStream> stream;
  stream.p = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(document.data()),
                                 static_cast<UINT>(document.size()));
  if (stream.p == nullptr) return false;
  ComPtr<IXmlReader> reader;
  if (FAILED(create(kIidXmlReader, reinterpret_cast<void**>(&reader.p), nullptr))) return false;
  if (FAILED(reader.p->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit)) ||
      FAILED(reader.p->SetInput(stream.p))) {
    return false;
  }
  std::vector<std::string> names;
  std::vector<std::string> texts;
  const auto close_top = [&] {
    const std::string name = std::move(names.back());
    const std::string text = std::move(texts.back());
    names.pop_back();
    texts.pop_back();
    on_close(XmlElement{name, names, text});
  };
  XmlNodeType type = XmlNodeType_None;
  HRESULT hr = S_OK;
  while ((hr = reader.p->Read(&type)) == S_OK) {
    if (type == XmlNodeType_Element) {
      if (names.size() >= kXmlDepthLimit) return false;
      const wchar_t* name = nullptr;
      UINT length = 0;
      if (FAILED(reader.p->GetLocalName(&name, &length))) return false;
      names.push_back(narrow(name, length));
      texts.emplace_back();
      if (reader.p->IsEmptyElement()) close_top();
    } else if (type == XmlNodeType_EndElement) {
      if (!names.empty()) close_top();
    } else if ((type == XmlNodeType_Text || type == XmlNodeType_CDATA) && !texts.empty()) {
      const wchar_t* value = nullptr;
      UINT length = 0;
      if (FAILED(reader.p->GetValue(&value, &length))) return false;
      std::string& text = texts.back();
      text += narrow(value, length);
      if (text.size() > kXmlTextLimit) text.resize(kXmlTextLimit);
    }
  }
  return hr == S_FALSE;
}

}  // namespace pellux::host::net
