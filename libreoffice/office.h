// A running private LibreOffice and the UNO connection to it. Every call into the office goes
// through Call(), which bounds its time and turns UNO exceptions into everysheet::Error.
#pragma once

#include <chrono>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/uno/Reference.hxx>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <functional>
#include <memory>
#include <string>

#include "libreoffice/libreoffice_application.h"
#include "libreoffice/office_process.h"

namespace everysheet {

class Office {
 public:
  // Starts LibreOffice and connects to it, each within a bound. Throws everysheet::Error, with
  // the package to install when LibreOffice is missing.
  explicit Office(const LibreOfficeTimeLimits& limits = {});
  Office(const Office&) = delete;
  Office& operator=(const Office&) = delete;
  // Shutdown().
  ~Office();

  // Runs |call| with the office's watch armed for |bound|. A UNO exception becomes an
  // everysheet::Error "<what>失败：<detail>"; when the bound passes the office is killed and
  // the error says so; an office that died makes every later call fail at once. With
  // |failure|, a UNO exception gives that message instead.
  void Call(std::chrono::milliseconds bound, const std::string& what,
            const std::function<void()>& call, const std::string& failure = {});

  // False once the office has died, been killed or shut down: every call would fail.
  bool Usable() { return process_ && !dead_ && !process_->HasExited(); }

  const css::uno::Reference<css::frame::XDesktop2>& desktop() const { return desktop_; }
  const LibreOfficeTimeLimits& limits() const { return limits_; }

  // See OfficeProcess::SaveFolder.
  std::string SaveFolder() const { return process_ ? process_->SaveFolder() : std::string(); }

  // See OfficeProcess::ClaimFile.
  void ClaimFile(const std::string& path) {
    if (process_) process_->ClaimFile(path);
  }
  void ReleaseFile(const std::string& path) {
    if (process_) process_->ReleaseFile(path);
  }

  // Asks the office to end, waits for it within a bound, kills it after that and removes its
  // profile. Never throws; safe to call more than once.
  void Shutdown();

 private:
  LibreOfficeTimeLimits limits_;
  std::unique_ptr<OfficeProcess> process_;
  std::unique_ptr<OfficeWatch> watch_;
  css::uno::Reference<css::uno::XComponentContext> context_;
  css::uno::Reference<css::frame::XDesktop2> desktop_;
  bool dead_ = false;
};

}  // namespace everysheet
