// What the window check asks of the Win32 windows that a display server cannot tell: the texts
// of a window's controls, the cells of its table, and a polite request to close.
//   window_probe texts TITLE   prints the class and text of each control of the top-level
//                              window captioned TITLE, one per line (UTF-8); status 1 when no
//                              such window is up
//   window_probe rows TITLE    prints the column headers of that window's list view, then each
//                              of its rows, one per line, the cells separated by tabs (UTF-8);
//                              status 3 when the window has no list view
//   window_probe close TITLE   asks that window to close, as its close button does
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <string>
#include <vector>

#include "util/wide_text.h"

namespace {

struct Search {
  std::wstring title;
  HWND found = nullptr;
};

BOOL CALLBACK Match(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  wchar_t text[512];
  GetWindowTextW(window, text, 512);
  if (IsWindowVisible(window) && search->title == text) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

void Print(const std::string& line) {
  DWORD written = 0;
  const std::string out = line + "\n";
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written,
            nullptr);
}

BOOL CALLBACK PrintControl(HWND control, LPARAM) {
  wchar_t kind[128];
  GetClassNameW(control, kind, 128);
  // Asked of the control itself: GetWindowText does not ask another program's controls.
  const auto length = static_cast<size_t>(SendMessageW(control, WM_GETTEXTLENGTH, 0, 0));
  std::wstring text(length + 1, L'\0');
  text.resize(static_cast<size_t>(
      SendMessageW(control, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()))));
  Print(everysheet::Utf8FromWide(kind) + "\t" + everysheet::Utf8FromWide(text));
  return TRUE;
}

BOOL CALLBACK FindListView(HWND control, LPARAM data) {
  wchar_t kind[128];
  GetClassNameW(control, kind, 128);
  if (std::wstring(kind) != WC_LISTVIEWW) return TRUE;
  *reinterpret_cast<HWND*>(data) = control;
  return FALSE;
}

// A list view answers with its texts only into memory of its own program: the request and the
// buffer for the answer are placed there, and the answer is read back from there.
class RemoteBuffer {
 public:
  static constexpr size_t kChars = 4096;

  explicit RemoteBuffer(HWND window) {
    DWORD id = 0;
    GetWindowThreadProcessId(window, &id);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, id);
    if (process_ != nullptr) {
      address_ = static_cast<char*>(VirtualAllocEx(process_, nullptr, kRequestSize + kTextSize,
                                                   MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
  }
  ~RemoteBuffer() {
    if (address_ != nullptr) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    if (process_ != nullptr) CloseHandle(process_);
  }
  RemoteBuffer(const RemoteBuffer&) = delete;
  RemoteBuffer& operator=(const RemoteBuffer&) = delete;

  bool usable() const { return address_ != nullptr; }
  wchar_t* text() const { return reinterpret_cast<wchar_t*>(address_ + kRequestSize); }

  // Sends |message| with |request|, whose text pointer is text(), copied over; returns the text
  // the control wrote there.
  template <typename Request>
  std::wstring Ask(HWND control, UINT message, WPARAM wparam, const Request& request) {
    static_assert(sizeof(Request) <= kRequestSize);
    const wchar_t none = L'\0';
    if (!WriteProcessMemory(process_, address_, &request, sizeof request, nullptr) ||
        !WriteProcessMemory(process_, text(), &none, sizeof none, nullptr)) {
      return {};
    }
    SendMessageW(control, message, wparam, reinterpret_cast<LPARAM>(address_));
    std::wstring answer(kChars, L'\0');
    if (!ReadProcessMemory(process_, text(), answer.data(), kTextSize, nullptr)) {
      return {};
    }
    answer.resize(answer.find(L'\0'));
    return answer;
  }

 private:
  static constexpr size_t kRequestSize = 256;
  static constexpr size_t kTextSize = kChars * sizeof(wchar_t);
  HANDLE process_ = nullptr;
  char* address_ = nullptr;
};

int PrintRows(HWND window) {
  HWND list = nullptr;
  EnumChildWindows(window, &FindListView, reinterpret_cast<LPARAM>(&list));
  if (list == nullptr) return 3;
  RemoteBuffer buffer(list);
  if (!buffer.usable()) return 4;
  const auto columns = static_cast<int>(SendMessageW(
      reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)), HDM_GETITEMCOUNT, 0, 0));
  // One line of the columns' texts, as |ask| gets each from the list view.
  const auto print_line = [&](const auto& ask) {
    std::string line;
    for (int column = 0; column < columns; ++column) {
      line += (column == 0 ? "" : "\t") + everysheet::Utf8FromWide(ask(column));
    }
    Print(line);
  };
  print_line([&](int column) {
    LVCOLUMNW request{};
    request.mask = LVCF_TEXT;
    request.pszText = buffer.text();
    request.cchTextMax = RemoteBuffer::kChars;
    return buffer.Ask(list, LVM_GETCOLUMNW, column, request);
  });
  const auto rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int row = 0; row < rows; ++row) {
    print_line([&](int column) {
      LVITEMW request{};
      request.iSubItem = column;
      request.pszText = buffer.text();
      request.cchTextMax = RemoteBuffer::kChars;
      return buffer.Ask(list, LVM_GETITEMTEXTW, row, request);
    });
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  Search search{argv[2]};
  EnumWindows(&Match, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return 1;
  const std::wstring command = argv[1];
  if (command == L"texts") {
    EnumChildWindows(search.found, &PrintControl, 0);
    return 0;
  }
  if (command == L"rows") return PrintRows(search.found);
  if (command == L"close") return PostMessageW(search.found, WM_CLOSE, 0, 0) ? 0 : 1;
  return 2;
}
