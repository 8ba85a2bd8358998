/*
 * Each call carries its own offset in a fresh OVERLAPPED; a read is a single call and may return
 * less than asked, while a write repeats calls until nothing is left.
 */
#include <io.h>
#include <windows.h>

#include <algorithm>

#include "save/positional_io.h"
#include "util/error.h"
#include "util/system_message.h"

namespace everysheet {
namespace {

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  // The offset goes in as two 32-bit halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// One call moves at most this much.
constexpr size_t kChunk = 1u << 30;

}  // namespace

size_t ReadAtOffset(int fd, char* buf, size_t n, uint64_t offset, const std::string& what) {
  OVERLAPPED at = At(offset);
  DWORD got = 0;
  // Capped before the cast, as 4 GiB would become a DWORD of 0.
  if (ReadFile(HandleOf(fd), buf, static_cast<DWORD>(std::min(n, kChunk)), &got, &at) == 0) {
    const DWORD error = GetLastError();
    // With an OVERLAPPED, a read starting at the end fails with this error; callers get 0 instead.
    if (error == ERROR_HANDLE_EOF) return 0;
    throw Error(what + "：" + SystemMessage(error));
  }
  return got;
}

void WriteAtOffset(int fd, const char* data, size_t n, uint64_t offset, const std::string& what) {
  while (n > 0) {
    OVERLAPPED at = At(offset);
    DWORD put = 0;
    if (WriteFile(HandleOf(fd), data, static_cast<DWORD>(std::min(n, kChunk)), &put, &at) == 0) {
      throw Error(what + "：" + SystemMessage(GetLastError()));
    }
    data += put;
    offset += put;
    n -= put;
  }
}

}  // namespace everysheet
