#include "excel/automation.h"

#include <windows.h>

#include <cstdio>
#include <memory>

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
  const HRESULT code = info.scode != 0 ? info.scode : static_cast<HRESULT>(info.wCode);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrHelpFile);
  if (!description.empty()) throw Error(description);
  ThrowStatus(code);
}

}  // namespace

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

void Call(const Dispatch& object, std::string_view member, CallKind kind,
          const std::vector<Argument>& arguments, Variant* result) {
  if (object.get() == nullptr) throw Error(kNoObject);
  const std::string name(member);
  std::wstring wide_name = WideFromUtf8(name);
  LPOLESTR names[] = {wide_name.data()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT status = object.get()->GetIDsOfNames(IID_NULL, names, 1, GetThreadLocale(), &id);
  if (status == DISP_E_UNKNOWNNAME) {
    throw Error("Method '" + name + "' not supported by automation object");
  }
  if (FAILED(status)) ThrowStatus(status);

  // Automation takes the arguments last first. Texts live until the call has returned;
  // integers passed by reference point into |by_reference|.
  const size_t count = arguments.size();
  std::vector<VARIANT> values(count);
  std::vector<std::unique_ptr<OwnedBstr>> texts;
  std::vector<LONG> by_reference(count);
  for (size_t i = 0; i < count; ++i) {
    const Argument& argument = arguments[i];
    VARIANT& value = values[count - 1 - i];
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
        by_reference[i] = argument.number;
        value.vt = VT_I4 | VT_BYREF;
        value.plVal = &by_reference[i];
        break;
    }
  }
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS parameters{values.data(), nullptr, static_cast<UINT>(count), 0};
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
  status = object.get()->Invoke(id, IID_NULL, 0, flags, &parameters,
                                wants_result ? (result ? result->get() : unused.get()) : nullptr,
                                &exception, &argument_error);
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
