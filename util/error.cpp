/*
 * Adds the workbook's name to a failure by rethrowing it and matching its type.
 */
#include "util/error.h"

#include <exception>
#include <new>

namespace everysheet {

void RethrowInWorkbook(const std::string& display_name) {
  const std::string name = "'" + display_name + "'";
  try {
    // Without an exception in flight this calls std::terminate; a plain Error matches no handler
    // and passes through.
    throw;
  } catch (const DamagedData& e) {
    throw Error("工作簿 " + name + " 已损坏：" + e.what());
  } catch (const OutOfMemory&) {
    throw Error("内存不足，无法处理工作簿 " + name);
  } catch (const std::bad_alloc&) {
    throw Error("内存不足，无法处理工作簿 " + name);
  } catch (const NotUtf8& e) {
    throw Error("无法修改工作簿 " + name + "：" + e.what());
  }
}

}  // namespace everysheet
