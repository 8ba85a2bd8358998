#include "cli/terminal_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cli/terminal_text.h"
#include "save/interrupt.h"
#include "util/error.h"

namespace everysheet::cli {
namespace {

constexpr int kBarWidth = 30;
// Back to the start of the line and clear it.
constexpr const char kClearLine[] = "\r\x1b[K";

}  // namespace

TerminalHost::TerminalHost(const CliOptions& options, std::string workbook, std::ostream& notices,
                           bool show_notice, std::ostream& progress, bool draw_progress)
    : options_(options),
      workbook_(std::move(workbook)),
      shown_workbook_(TerminalText(workbook_)),
      notices_(notices),
      show_notice_(show_notice),
      progress_(progress),
      draw_progress_(draw_progress) {}

void TerminalHost::ShowProgress(int32_t maximum) {
  maximum_ = maximum;
  position_ = 0;
  DrawBar();
}

void TerminalHost::SetProgress(int32_t position) {
  position_ = position;
  DrawBar();
}

void TerminalHost::HideProgress() {
  if (!bar_on_screen_) return;
  progress_ << kClearLine << std::flush;
  bar_on_screen_ = false;
}

void TerminalHost::ProcessMessages() {
  if (InterruptRequested()) throw Error("运行被中断，没有保存");
}

void TerminalHost::ShowNotice(const std::string& text) {
  if (show_notice_) notices_ << shown_workbook_ << ": " << TerminalText(text) << std::endl;
}

void TerminalHost::FinishProgressLine() {
  if (!bar_on_screen_) return;
  progress_ << '\n' << std::flush;
  bar_on_screen_ = false;
}

void TerminalHost::DrawBar() {
  if (!draw_progress_) return;
  const int32_t maximum = std::max<int32_t>(maximum_, 0);
  const int32_t position = std::clamp<int32_t>(position_, 0, maximum);
  const int filled = maximum == 0 ? 0 : static_cast<int>(int64_t{position} * kBarWidth / maximum);
  progress_ << kClearLine << '[' << std::string(filled, '#') << std::string(kBarWidth - filled, '.')
            << "] " << position << '/' << maximum << ' ' << shown_workbook_ << std::flush;
  bar_on_screen_ = true;
}

}  // namespace everysheet::cli
