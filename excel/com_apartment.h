// The program's thread in a single-threaded COM apartment for as long as the object lives:
// made once at start-up, before any automation object is created.
#pragma once

namespace everysheet::excel {

class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool entered_ = false;
};

}  // namespace everysheet::excel
