// SHA-256 of a stream of bytes, from the platform's cryptography library (OpenSSL; on Windows
// the system's CNG).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace everysheet {

class Sha256 {
 public:
  // Throws everysheet::Error when the library cannot compute it.
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Add(const char* data, size_t n);
  // The digest of everything added, as 64 lower-case hexadecimal digits. Call once.
  std::string Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace everysheet
