// Late-bound OLE Automation calls, as a scripting client makes them: every access looks the
// member's identifier up by name, then invokes it. Failures become everysheet::Error with the
// texts users of automation clients know ("Method 'X' not supported by automation object",
// the application's own error description, the system's text for a status, "OLE error
// 800A03EC").
#pragma once

#include <oaidl.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace everysheet::excel {

// An owned reference to an automation object; empty when default-constructed.
class Dispatch {
 public:
  Dispatch() = default;
  explicit Dispatch(IDispatch* adopted) : object_(adopted) {}
  Dispatch(const Dispatch&) = delete;
  Dispatch& operator=(const Dispatch&) = delete;
  Dispatch(Dispatch&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  Dispatch& operator=(Dispatch&& other) noexcept;
  ~Dispatch() { Release(); }

  // Creates the object registered under |prog_id| (in-process or local server).
  static Dispatch Create(const std::wstring& prog_id);

  void Release();
  IDispatch* get() const { return object_; }

 private:
  IDispatch* object_ = nullptr;
};

// An owned VARIANT, cleared on destruction.
class Variant {
 public:
  Variant() { VariantInit(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(&value_); }
  VARIANT* get() { return &value_; }
  const VARIANT& operator*() const { return value_; }

  // The object the value references, or "Variant does not reference an automation object".
  Dispatch TakeDispatch();

 private:
  VARIANT value_;
};

// One positional argument, in the order the member lists it.
struct Argument {
  enum class Kind { kBoolean, kText, kInt32, kInt32ByRef };
  Kind kind;
  bool boolean = false;
  std::string text;  // UTF-8
  int32_t number = 0;

  static Argument Boolean(bool b) { return {Kind::kBoolean, b, {}, 0}; }
  static Argument Text(std::string t) { return {Kind::kText, false, std::move(t), 0}; }
  static Argument Int32(int32_t n) { return {Kind::kInt32, false, {}, n}; }
  static Argument Int32ByRef(int32_t n) { return {Kind::kInt32ByRef, false, {}, n}; }
};

// An optional argument passed by its name, as Open(FileName, UpdateLinks:=0) passes it.
struct NamedArgument {
  std::string name;
  Argument value;
};

// How a member is called.
enum class CallKind {
  kPropertyPut,  // property write: the one argument is the value, named DISPID_PROPERTYPUT
  kPropertyGet,  // property read
  kMethod,       // method call whose result is not used
  kFunction,     // call whose result is used: method or property get
};

// Looks |member| (and the names of |named|) up on |object| and invokes it with |arguments|
// and |named|, in the user's default locale; the result (VT_EMPTY for kPropertyPut and
// kMethod). A server that rejects the call as busy (RPC_E_CALL_REJECTED,
// RPC_E_SERVERCALL_RETRYLATER: starting, showing a dialog) is asked again for up to
// BusyLimit(), with EngineActivity::kApplicationBusy reported while it waits. Throws
// everysheet::Error for an empty |object| ("Variant does not reference an automation
// object"), an unknown name, a server still busy at the limit and any failure status.
void Call(const Dispatch& object, std::string_view member, CallKind kind,
          const std::vector<Argument>& arguments, Variant* result,
          const std::vector<NamedArgument>& named = {});

// How long a busy server is waited for: 60 s, unless a test set another limit.
std::chrono::milliseconds BusyLimit();
void SetBusyLimitForTesting(std::chrono::milliseconds limit);

// The message when the server stayed busy for the whole limit.
extern const char kServerBusyMessage[];

// The status an exception stands for: its scode, or for a wCode (an error number such as
// 1004) the status Visual Basic gives it, 0x800A0000 + wCode.
HRESULT ExceptionStatus(const EXCEPINFO& info);

// The message for a failure status: the system's text for |status| with trailing blanks,
// control characters and periods removed, or "OLE error XXXXXXXX" when there is none.
std::string StatusMessage(HRESULT status);

}  // namespace everysheet::excel
