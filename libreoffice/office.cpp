#include "libreoffice/office.h"

#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/uno/Exception.hpp>

#include "libreoffice/uno_connection.h"
#include "util/error.h"

namespace everysheet {
namespace {

namespace uno = css::uno;
using std::chrono::milliseconds;

// After the office has answered the request to end (or failed to), how long it may take to
// be gone before it is killed.
constexpr milliseconds kExitBound{10'000};

}  // namespace

Office::Office(const LibreOfficeTimeLimits& limits) : limits_(limits) {
  const std::optional<std::string> soffice = FindSoffice();
  if (!soffice) throw Error(LibreOfficeMissingMessage());
  // The local UNO runtime first: when it cannot be made, no office is started for nothing.
  LocalUnoContext();
  process_ = std::make_unique<OfficeProcess>(*soffice);
  try {
    watch_ = std::make_unique<OfficeWatch>(*process_);
    OfficeProcess& process = *process_;
    // The connection retries within the bound by itself; the watch covers an office that
    // takes the connection and then never answers.
    watch_->Arm(limits_.start + std::chrono::seconds(5));
    try {
      context_ = ConnectToOffice(process.pipe_name(), limits_.start,
                                 [&process] { return process.HasExited(); });
    } catch (const Error&) {
      if (watch_->Disarm()) {
        throw Error("LibreOffice 未能在 " + SecondsText(limits_.start) + " 秒内启动完成，已放弃");
      }
      throw;
    }
    watch_->Disarm();
    Call(limits_.start, "连接 LibreOffice",
         [this] { desktop_ = css::frame::Desktop::create(context_); });
  } catch (...) {
    Shutdown();
    throw;
  }
}

Office::~Office() { Shutdown(); }

void Office::Call(milliseconds bound, const std::string& what, const std::function<void()>& call,
                  const std::string& failure) {
  if (dead_ || !watch_) throw Error(what + "失败：LibreOffice 已不在运行");
  watch_->Arm(bound);
  const auto fail = [&](bool disposed, const std::string& detail) {
    const bool expired = watch_->Disarm();
    if (expired) {
      dead_ = true;
      return Error(what + "超过 " + SecondsText(bound) + " 秒仍未完成，已终止 LibreOffice");
    }
    if (disposed || process_->HasExited()) {
      dead_ = true;
      return Error(what + "时 LibreOffice 意外退出");
    }
    if (!failure.empty()) return Error(failure);
    return Error(what + "失败" + (detail.empty() ? "" : "：" + detail));
  };
  try {
    call();
  } catch (const css::lang::DisposedException& e) {
    throw fail(true, FromUno(e.Message));
  } catch (const uno::Exception& e) {
    throw fail(false, FromUno(e.Message));
  } catch (...) {
    watch_->Disarm();
    throw;
  }
  if (watch_->Disarm()) {
    dead_ = true;
    throw Error(what + "超过 " + SecondsText(bound) + " 秒仍未完成，已终止 LibreOffice");
  }
}

void Office::Shutdown() {
  if (!process_) return;
  // Only an office that was asked to end gets time to do so; any other is killed at once.
  bool asked_to_end = false;
  if (desktop_.is() && !dead_ && watch_) {
    asked_to_end = true;
    watch_->Arm(limits_.quit);
    try {
      desktop_->terminate();
    } catch (...) {
      // The office goes away while it answers; the wait below is what counts.
    }
    watch_->Disarm();
  }
  dead_ = true;
  try {
    desktop_.clear();
    context_.clear();
  } catch (...) {
  }
  watch_.reset();
  process_->Finish(asked_to_end ? kExitBound : milliseconds(0));
  process_.reset();
}

}  // namespace everysheet
