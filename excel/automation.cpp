#include "excel/automation.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#include "spreadsheet/engine_activity.h"
#include "util/error.h"
#include "util/system_message.h"
#include "util/wide_text.h"

namespace everysheet::excel {
namespace {

constexpr const char kNoObject[] = "Variant does not reference an automation object";

[[noreturn]] void ThrowStatus(HRESULT status) { throw Error(StatusMessage(status)); }

// A BSTR owned for the length of one call.
struct OwnedBstr {
  explicit OwnedBstr(const std::string& utf8) {
    const std::wstring wide = WideFromUtf8(utf8);
    value = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  }
  OwnedBstr(const OwnedBstr&) = delete;
  OwnedBstr& operator=(const OwnedBstr&) = delete;
  ~OwnedBstr() { SysFreeString(value); }
  BSTR value;
};

std::string TextOf(BSTR text) {
  return text == nullptr ? std::string() : Utf8FromWide({text, SysStringLen(text)});
}

// The application's own description of an exception, else the text for its code.
[[noreturn]] void ThrowException(EXCEPINFO& info) {
  if (info.pfnDeferredFillIn != nullptr) info.pfnDeferredFillIn(&info);
  const std::string description = TrimMessage(TextOf(info.bstrDescription));
  const HRESULT code = ExceptionStatus(info);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrHelpFile);
  if (!description.empty()) throw Error(description);
  ThrowStatus(code);
}

std::atomic<int64_t> busy_limit_ms{60000};

bool IsBusy(HRESULT status) {
  return status == RPC_E_CALL_REJECTED || status == RPC_E_SERVERCALL_RETRYLATER;
}

// Makes |attempt| until the server takes it or the busy limit has passed; the window's
// messages (and COM's, on this single-threaded apartment) are handled while it waits.
template <typename Attempt>
HRESULT UntilNotBusy(const Attempt& attempt) {
  // Counted from the first attempt: a message filter may have retried inside it already.
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(BusyLimit().count());
  HRESULT status = attempt();
  if (IsBusy(status)) ReportEngineActivity(EngineActivity::kApplicationBusy);
  while (IsBusy(status)) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) throw Error(kServerBusyMessage);
    const ULONGLONG until = now + std::min<ULONGLONG>(100, deadline - now);
    for (ULONGLONG t = now; t < until; t = GetTickCount64()) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(until - t), QS_ALLINPUT);
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    status = attempt();
  }
  return status;
}

}  // namespace

const char kServerBusyMessage[] =
    "电子表格程序一直在忙，60 秒内没有响应（也许它正显示一个对话框，或在等待登录）；"
    "请先处理好它再试";

std::chrono::milliseconds BusyLimit() { return std::chrono::milliseconds(busy_limit_ms.load()); }

void SetBusyLimitForTesting(std::chrono::milliseconds limit) { busy_limit_ms = limit.count(); }

HRESULT ExceptionStatus(const EXCEPINFO& info) {
  if (info.scode != 0) return info.scode;
  return static_cast<HRESULT>(0x800A0000u | info.wCode);
}

Dispatch& Dispatch::operator=(Dispatch&& other) noexcept {
  if (this != &other) {
    Release();
    object_ = other.object_;
    other.object_ = nullptr;
  }
  return *this;
}

Dispatch Dispatch::Create(const std::wstring& prog_id) {
  CLSID clsid;
  HRESULT status = CLSIDFromProgID(prog_id.c_str(), &clsid);
  if (FAILED(status)) ThrowStatus(status);
  IDispatch* object = nullptr;
  status = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                            IID_IDispatch, reinterpret_cast<void**>(&object));
  if (FAILED(status)) ThrowStatus(status);
  return Dispatch(object);
}

void Dispatch::Release() {
  if (object_ != nullptr) object_->Release();
  object_ = nullptr;
}

Dispatch Variant::TakeDispatch() {
  if (value_.vt != VT_DISPATCH || value_.pdispVal == nullptr) throw Error(kNoObject);
  IDispatch* object = value_.pdispVal;
  value_.vt = VT_EMPTY;
  value_.pdispVal = nullptr;
  return Dispatch(object);
}

namespace {

void Fill(VARIANT& value, const Argument& argument, std::vector<std::unique_ptr<OwnedBstr>>& texts,
          LONG& by_reference) {
  VariantInit(&value);
  switch (argument.kind) {
    case Argument::Kind::kBoolean:
      value.vt = VT_BOOL;
      value.boolVal = argument.boolean ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case Argument::Kind::kText:
      texts.push_back(std::make_unique<OwnedBstr>(argument.text));
      value.vt = VT_BSTR;
      value.bstrVal = texts.back()->value;
      break;
    case Argument::Kind::kInt32:
      value.vt = VT_I4;
      value.lVal = argument.number;
      break;
    case Argument::Kind::kInt32ByRef:
      by_reference = argument.number;
      value.vt = VT_I4 | VT_BYREF;
      value.plVal = &by_reference;
      break;
  }
}

}  // namespace

void Call(const Dispatch& object, std::string_view member, CallKind kind,
          const std::vector<Argument>& arguments, Variant* result,
          const std::vector<NamedArgument>& named) {
  if (object.get() == nullptr) throw Error(kNoObject);
  const std::string name(member);
  std::vector<std::wstring> wide_names = {WideFromUtf8(name)};
  for (const NamedArgument& argument : named) wide_names.push_back(WideFromUtf8(argument.name));
  std::vector<LPOLESTR> names;
  for (std::wstring& wide : wide_names) names.push_back(wide.data());
  std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
  HRESULT status = UntilNotBusy([&] {
    return object.get()->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()),
                                       LOCALE_USER_DEFAULT, ids.data());
  });
  if (status == DISP_E_UNKNOWNNAME) {
    throw Error("Method '" + name + "' not supported by automation object");
  }
  if (FAILED(status)) ThrowStatus(status);

  // Named arguments come first, in the order of their identifiers; then the positional ones,
  // last first, as automation takes them. Texts live until the call has returned; integers
  // passed by reference point into |by_reference|.
  const size_t positional = arguments.size();
  const size_t count = named.size() + positional;
  std::vector<VARIANT> values(count);
  std::vector<std::unique_ptr<OwnedBstr>> texts;
  std::vector<LONG> by_reference(count);
  std::vector<DISPID> named_ids(ids.begin() + 1, ids.end());
  for (size_t i = 0; i < named.size(); ++i) {
    Fill(values[i], named[i].value, texts, by_reference[i]);
  }
  for (size_t i = 0; i < positional; ++i) {
    const size_t at = count - 1 - i;
    Fill(values[at], arguments[i], texts, by_reference[at]);
  }
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS parameters{values.data(), named_ids.empty() ? nullptr : named_ids.data(),
                        static_cast<UINT>(count), static_cast<UINT>(named_ids.size())};
  WORD flags = DISPATCH_METHOD;
  switch (kind) {
    case CallKind::kPropertyPut:
      flags = DISPATCH_PROPERTYPUT;
      parameters.rgdispidNamedArgs = &put;
      parameters.cNamedArgs = 1;
      break;
    case CallKind::kPropertyGet:
      flags = DISPATCH_PROPERTYGET;
      break;
    case CallKind::kMethod:
      flags = DISPATCH_METHOD;
      break;
    case CallKind::kFunction:
      flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
      break;
  }
  const bool wants_result = kind == CallKind::kPropertyGet || kind == CallKind::kFunction;
  Variant unused;
  EXCEPINFO exception{};
  UINT argument_error = 0;
  status = UntilNotBusy([&] {
    return object.get()->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, flags, &parameters,
                                wants_result ? (result ? result->get() : unused.get()) : nullptr,
                                &exception, &argument_error);
  });
  if (status == DISP_E_EXCEPTION) ThrowException(exception);
  if (FAILED(status)) ThrowStatus(status);
}

std::string StatusMessage(HRESULT status) {
  std::string text = SystemMessage(static_cast<uint32_t>(status));
  if (!text.empty()) return text;
  char code[32];
  std::snprintf(code, sizeof code, "OLE error %.8lX", static_cast<unsigned long>(status));
  return code;
}

}  // namespace everysheet::excel
