#include "xlsx/thread_count.h"

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace everysheet::xlsx {

int DefaultThreadCount() {
  if (const char* set = std::getenv("EVERYSHEET_THREADS")) {
    const std::string_view text(set);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 1024) {
      return value;
    }
  }
#ifdef __linux__
  // The processors this process may run on: fewer than the machine's under taskset or in a
  // container limited to some of them.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return count;
  }
#endif
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 1 : static_cast<int>(hardware);
}

}  // namespace everysheet::xlsx
