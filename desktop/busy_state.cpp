#include "desktop/busy_state.h"

namespace everysheet {

std::string StatusText(const BusyState& state) {
  switch (state.step) {
    case BusyStep::kIdle:
      return {};
    case BusyStep::kStarting:
      return "正在准备…";
    case BusyStep::kStartingLibreOffice:
      return "正在启动 LibreOffice…";
    case BusyStep::kOpening:
      return "正在打开工作簿…";
    case BusyStep::kEditing:
      return "正在处理第 " + std::to_string(state.position) + " 张工作表，共 " +
             std::to_string(state.count) + " 张…";
    case BusyStep::kSaving:
      return "正在保存…";
    case BusyStep::kClosing:
      return "正在关闭…";
    case BusyStep::kRestoring:
      return "正在恢复原来的工作簿…";
    case BusyStep::kApplicationBusy:
      return "表格程序正忙（也许它正显示一个对话框），正在等它…";
  }
  return {};
}

}  // namespace everysheet
