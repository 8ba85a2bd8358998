#include "xlsx/thread_count.h"

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <thread>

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
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 1 : static_cast<int>(hardware);
}

}  // namespace everysheet::xlsx
