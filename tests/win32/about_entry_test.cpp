#include "win32/about_entry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "util/about.h"
#include "util/wide_text.h"

namespace everysheet::win32 {
namespace {

// The entry at the end of the system menu opens a box that says the name, the version and the
// licence; the box is read and closed from another thread while it runs modally.
TEST(AboutEntryTest, SystemMenuEntryShowsTheVersionText) {
  HWND window = CreateWindowExW(0, L"STATIC", L"about entry test", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  AddAboutEntry(window);
  wchar_t label[64] = {};
  GetMenuStringW(GetSystemMenu(window, FALSE), kAboutCommand, label, 64, MF_BYCOMMAND);
  EXPECT_EQ(std::wstring(label), L"关于 everysheet(&A)...");

  std::wstring shown;
  std::thread reader([&shown] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    HWND box = nullptr;
    while (!box && std::chrono::steady_clock::now() < deadline) {
      box = FindWindowW(L"#32770", L"关于 everysheet");
      if (!box) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!box) return;
    wchar_t text[1024] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 1024);  // the message box's text
    shown = text;
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  SendMessageW(window, WM_SYSCOMMAND, kAboutCommand, 0);
  reader.join();
  DestroyWindow(window);

  const std::string text = Utf8FromWide(shown);
  EXPECT_TRUE(text.starts_with("everysheet " + std::string(ProgramVersion()) + "\n")) << text;
  EXPECT_NE(text.find("License MIT"), std::string::npos) << text;
}

}  // namespace
}  // namespace everysheet::win32
