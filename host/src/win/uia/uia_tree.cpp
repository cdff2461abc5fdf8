/*
 * Turns the foreground window into a platform tree by wrapping each COM element in a UiaElement,
 * which the portable walk can ask for children, siblings and properties. read_uia_tree starts a
 * thread and waits for it; that thread enters a COM apartment, gets the automation object, the
 * window's root element and the control-view walker in that order, and then walks. The elements
 * all borrow one walker, and the apartment is declared first so that it is the last to go. A
 * property that fails or has an unexpected type becomes nullopt, while a failed set-up step ends
 * the read with an error text.
 */
#include "win/uia/uia_tree.h"

#include <windows.h>

#include <chrono>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "common/thread_name.h"
#include "os/text_win.h"
#include "platform/ui_roles.h"
#include "platform/ui_tree_texts.h"
#include "win/uia/uia_interfaces.h"

namespace pellux::host::win {
namespace {

// Gives back the one reference a ComPtr holds. Pointers returned by COM already carry a reference,
// so they are wrapped without an AddRef.
template <class T>
struct ComRelease {
  void operator()(T* p) const {
    if (p != nullptr) p->Release();
  }
};
template <class T>
using ComPtr = std::unique_ptr<T, ComRelease<T>>;

// Owns a VARIANT filled by a property call, so a string or array inside it is freed on every
// return path. Copying is deleted because two owners would free the same contents twice.
struct VariantClear {
  VARIANT v;
  VariantClear() { ::VariantInit(&v); }
  // The leading :: reaches the Win32 function; inside the struct the plain name means the struct
  // itself.
  ~VariantClear() { ::VariantClear(&v); }
  VariantClear(const VariantClear&) = delete;
  VariantClear& operator=(const VariantClear&) = delete;
};

std::string hresult_text(HRESULT hr) {
  return os::win32_error_text(static_cast<unsigned long>(hr));
}

// The length comes from the BSTR's own prefix, not from a terminator. Null and empty strings both
// become nullopt.
std::optional<std::string> bstr_text(BSTR text) {
  if (text == nullptr || ::SysStringLen(text) == 0) return std::nullopt;
  return os::from_wide(std::wstring_view(text, ::SysStringLen(text)));
}

class UiaElement final : public platform::UiElement {
 public:
  UiaElement(ComPtr<uia::IUIAutomationElement> element, uia::IUIAutomationTreeWalker* walker)
      : element_(std::move(element)), walker_(walker) {}

  std::unique_ptr<platform::UiElement> first_child() override {
    uia::IUIAutomationElement* child = nullptr;
    if (FAILED(walker_->GetFirstChildElement(element_.get(), &child)) || child == nullptr)
      return nullptr;
    return std::make_unique<UiaElement>(ComPtr<uia::IUIAutomationElement>(child), walker_);
  }
  std::unique_ptr<platform::UiElement> next_sibling() override {
    uia::IUIAutomationElement* next = nullptr;
    if (FAILED(walker_->GetNextSiblingElement(element_.get(), &next)) || next == nullptr)
      return nullptr;
    return std::make_unique<UiaElement>(ComPtr<uia::IUIAutomationElement>(next), walker_);
  }
  std::optional<std::string> role() override {
    VariantClear value;
    if (FAILED(element_->GetCurrentPropertyValue(uia::kControlTypeProperty, &value.v)) ||
        value.v.vt != VT_I4) {
      return std::nullopt;
    }
    return std::string(platform::control_type_name(value.v.lVal));
  }
  std::optional<std::string> name() override { return text_property(uia::kNameProperty); }
  std::optional<std::string> value() override {
    // Asks first whether the element has a value at all, so that one without the pattern gives
    // nullopt and not an empty default.
    VariantClear available;
    if (FAILED(element_->GetCurrentPropertyValue(uia::kIsValuePatternAvailableProperty,
                                                 &available.v)) ||
        available.v.vt != VT_BOOL || available.v.boolVal == VARIANT_FALSE) {
      return std::nullopt;
    }
    return text_property(uia::kValueValueProperty);
  }
  std::optional<platform::UiBounds> bounds() override {
    VariantClear value;
    if (FAILED(element_->GetCurrentPropertyValue(uia::kBoundingRectangleProperty, &value.v)) ||
        value.v.vt != (VT_ARRAY | VT_R8) || value.v.parray == nullptr) {
      return std::nullopt;
    }
    double* r = nullptr;
    // The bounds must be one-dimensional with at least four doubles before r[0] to r[3] may be
    // read.
    if (::SafeArrayGetDim(value.v.parray) != 1 || value.v.parray->rgsabound[0].cElements < 4 ||
        FAILED(::SafeArrayAccessData(value.v.parray, reinterpret_cast<void**>(&r)))) {
      return std::nullopt;
    }
    // UI Automation orders them left, top, width, height. They are copied out while the array is
    // still locked.
    const platform::UiBounds b{r[0], r[1], r[2], r[3]};
    ::SafeArrayUnaccessData(value.v.parray);
    return b;
  }

 private:
  std::optional<std::string> text_property(int id) {
    VariantClear value;
    if (FAILED(element_->GetCurrentPropertyValue(id, &value.v)) || value.v.vt != VT_BSTR)
      return std::nullopt;
    return bstr_text(value.v.bstrVal);
  }

  ComPtr<uia::IUIAutomationElement> element_;
  uia::IUIAutomationTreeWalker* walker_;  // owned by the walk
};

struct ComApartment {
  ComApartment() { ::CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~ComApartment() { ::CoUninitialize(); }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
};

std::expected<platform::UiTree, std::string> read_on_this_thread(platform::DesktopPoint origin) {
  // Declared before every COM pointer: locals are destroyed in reverse, so each Release runs
  // before CoUninitialize.
  ComApartment apartment;
  HWND foreground = ::GetForegroundWindow();
  if (foreground == nullptr) return std::unexpected(std::string(platform::kNoForegroundWindow));
  uia::IUIAutomation* raw = nullptr;
  HRESULT hr = ::CoCreateInstance(uia::kClsidCUIAutomation, nullptr, CLSCTX_INPROC_SERVER,
                                  uia::kIidIUIAutomation, reinterpret_cast<void**>(&raw));
  if (FAILED(hr) || raw == nullptr) {
    return std::unexpected(
        fmt::format(fmt::runtime(platform::kCannotStartUiAutomation), hresult_text(hr)));
  }
  ComPtr<uia::IUIAutomation> automation(raw);
  uia::IUIAutomationElement* root = nullptr;
  hr = automation->ElementFromHandle(foreground, &root);
  if (FAILED(hr) || root == nullptr) {
    return std::unexpected(
        fmt::format(fmt::runtime(platform::kCannotReadWindow), hresult_text(hr)));
  }
  ComPtr<uia::IUIAutomationElement> root_owner(root);
  uia::IUIAutomationTreeWalker* walker_raw = nullptr;
  hr = automation->get_ControlViewWalker(&walker_raw);
  if (FAILED(hr) || walker_raw == nullptr) {
    return std::unexpected(
        fmt::format(fmt::runtime(platform::kCannotReadInterface), hresult_text(hr)));
  }
  ComPtr<uia::IUIAutomationTreeWalker> walker(walker_raw);
  // The element takes over the root reference but only borrows the walker, which therefore has to
  // outlive it.
  UiaElement element(std::move(root_owner), walker.get());
  platform::UiTree tree;
  tree.app = element.name().value_or("");
  tree.tree =
      platform::walk_ui_tree(element, origin, [] { return std::chrono::steady_clock::now(); });
  return tree;
}

}  // namespace

std::expected<platform::UiTree, std::string> read_uia_tree(platform::DesktopPoint origin) {
  // A placeholder that the reader thread overwrites; the join below makes the captured reference
  // valid and the result visible here.
  std::expected<platform::UiTree, std::string> result = std::unexpected(std::string());
  std::thread reader([&result, origin] {
    proto::set_current_thread_name("vc-uia");
    result = read_on_this_thread(origin);
  });
  reader.join();
  return result;
}

}  // namespace pellux::host::win
