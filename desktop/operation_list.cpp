#include "desktop/operation_list.h"

namespace everysheet {

const std::array<std::string, 6>& OperationItems() {
  static const std::array<std::string, 6> items = {"单元格前增加内容", "单元格后增加内容",
                                                   "删除单元格的内容", "替换单元格的内容",
                                                   "递增式替换单元格", "递减式替换单元格"};
  return items;
}

const std::vector<std::string>* OperationGuidance(int index) {
  static const std::array<std::vector<std::string>, 6> guidance = {{
      {"在参数1中输入要增加内容"},
      {"在参数1中输入要增加内容"},
      {"在参数1中输入要删除内容"},
      {"在参数1中输入要替换内容", "在参数2中输入替换成的内容"},
      {"在参数1中输入要替换内容，增量部分用%d表示", "在参数2中输入开始递增的数字",
       "如参数1输入“8月%d日”,参数2输入“1”，那么第一张表该单元格为8月1日，第二张表就是8月2日。"},
      {"在参数1中输入要替换内容，增量部分用%d表示", "在参数2中输入开始递减的数字",
       "如参数1输入“倒计时%d天”,参数2输入“10”，那么第一张表该单元格为倒计时10天，第二张表就是倒"
       "计时9天。"},
  }};
  if (index < 0 || index >= static_cast<int>(guidance.size())) return nullptr;
  return &guidance[static_cast<size_t>(index)];
}

std::string JoinedGuidance(const std::vector<std::string>& lines, std::string_view line_break) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += line_break;
    text += lines[i];
  }
  return text;
}

int OperationIndexOfText(std::string_view text) {
  const auto& items = OperationItems();
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] == text) return static_cast<int>(i);
  }
  return -1;
}

std::optional<int> CompletedOperation(std::string_view typed) {
  if (typed.empty()) return std::nullopt;
  const auto& items = OperationItems();
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].starts_with(typed)) return static_cast<int>(i);
  }
  return std::nullopt;
}

}  // namespace everysheet
