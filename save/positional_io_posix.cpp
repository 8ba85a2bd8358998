/*
 * Both functions repeat a call that a signal interrupted; a read returns after one successful
 * pread, perhaps short, while a write goes on until all bytes are out.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "save/positional_io.h"
#include "util/error.h"

namespace everysheet {

size_t ReadAtOffset(int fd, char* buf, size_t n, uint64_t offset, const std::string& what) {
  for (;;) {
    const ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) throw Error(what + "：" + std::strerror(errno));
  }
}

void WriteAtOffset(int fd, const char* data, size_t n, uint64_t offset, const std::string& what) {
  while (n > 0) {
    const ssize_t put = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      throw Error(what + "：" + std::strerror(errno));
    }
    // A short write resumes where it stopped: 4 of 10 bytes written at 100 leave 6 for 104.
    data += put;
    offset += static_cast<uint64_t>(put);
    n -= static_cast<size_t>(put);
  }
}

}  // namespace everysheet
