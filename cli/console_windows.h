// Windows only: the console as the command line finds it and leaves it. Its output is UTF-8
// while the program runs; the code pages and modes it had are given back on every way out:
// the end of main, and Ctrl+C, Ctrl+Break or the console closed during a run.
#pragma once

namespace everysheet::cli {

class ConsoleSession {
 public:
  // Call after InstallInterruptHandlers(), once.
  ConsoleSession();
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;
};

}  // namespace everysheet::cli
