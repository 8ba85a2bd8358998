// The template language of the counting operations, e.g. "第%d周".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace everysheet {

// Fills |pattern| with the one argument |counter|. Directives: "%" [index ":"] ["-"] [width]
// ["." precision] type, type one of d, u, x in either case; "%%" is a percent sign. A pattern
// that ends inside a directive stops before it. Throws everysheet::Error with
// "格式 '%s' 没有参数" when a directive has no argument left and "格式 '%s' 无效或参数矛盾" for
// any other type letter (or a width no cell could hold).
std::string FormatTemplate(std::string_view pattern, int32_t counter);

}  // namespace everysheet
