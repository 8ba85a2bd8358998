#include "save/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace everysheet {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Written by the saving thread, read by the handler; the name is copied before the folder is
// published, so a handler that sees the folder sees the whole name.
char pending_name[64];
std::atomic<int> pending_directory{-1};

void OnSignal(int signal) {
  const int directory = pending_directory.exchange(-1);
  if (directory >= 0) ::unlinkat(directory, pending_name, 0);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);  // delivered when the handler returns: the program ends by the signal
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kSignals) {
    struct sigaction old {};
    ::sigaction(signal, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // nohup and the like: stay ignored
    ::sigaction(signal, &action, nullptr);
  }
}

OrderlyEnd::OrderlyEnd() = default;
OrderlyEnd::~OrderlyEnd() = default;

bool InterruptRequested() { return false; }

namespace save_internal {

void SetPendingTemporary(int directory_fd, const char* name) {
  pending_directory.store(-1);
  std::strncpy(pending_name, name, sizeof pending_name - 1);
  pending_name[sizeof pending_name - 1] = '\0';
  pending_directory.store(directory_fd);
}

void ClearPendingTemporary() { pending_directory.store(-1); }

}  // namespace save_internal
}  // namespace everysheet
