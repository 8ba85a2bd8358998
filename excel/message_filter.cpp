#include "excel/message_filter.h"

#include <objbase.h>

#include "excel/automation.h"
#include "spreadsheet/engine_activity.h"

namespace everysheet::excel {
namespace {

class RetryingFilter final : public IMessageFilter {
 public:
  HRESULT __stdcall QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IMessageFilter) {
      *out = static_cast<IMessageFilter*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Lives as long as the program: COM may hold it past the scope that registered it.
  ULONG __stdcall AddRef() override { return 2; }
  ULONG __stdcall Release() override { return 1; }

  DWORD __stdcall HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override {
    return SERVERCALL_ISHANDLED;
  }
  // |elapsed| is the time in ms since the call was first made.
  DWORD __stdcall RetryRejectedCall(HTASK, DWORD elapsed, DWORD reject_type) override {
    if (reject_type != SERVERCALL_RETRYLATER) return static_cast<DWORD>(-1);
    if (elapsed >= static_cast<DWORD>(BusyLimit().count())) return static_cast<DWORD>(-1);
    ReportEngineActivity(EngineActivity::kApplicationBusy);
    return 100;
  }
  DWORD __stdcall MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }
};

RetryingFilter filter;

}  // namespace

ScopedMessageFilter::ScopedMessageFilter() {
  registered_ = SUCCEEDED(CoRegisterMessageFilter(&filter, &previous_));
}

ScopedMessageFilter::~ScopedMessageFilter() {
  if (!registered_) return;
  IMessageFilter* ours = nullptr;
  CoRegisterMessageFilter(previous_, &ours);
  if (previous_ != nullptr) previous_->Release();
}

}  // namespace everysheet::excel
