/*
 * Balances CoInitializeEx with CoUninitialize only when entering succeeded, which includes S_FALSE
 * for a repeated entry.
 */
#include "excel/com_apartment.h"

#include <objbase.h>

namespace everysheet::excel {

ComApartment::ComApartment() {
  entered_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

ComApartment::~ComApartment() {
  if (entered_) CoUninitialize();
}

}  // namespace everysheet::excel
