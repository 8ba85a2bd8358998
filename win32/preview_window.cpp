#include "win32/preview_window.h"

#include <commctrl.h>

#include <vector>

#include "desktop/preview_table.h"
#include "util/wide_text.h"
#include "win32/dpi.h"

namespace everysheet::win32 {
namespace {

constexpr wchar_t kClassName[] = L"PreviewDialog";
enum : int { kSummary = 101, kNotes = 102, kTable = 103 };

struct PreviewState {
  const Preview* preview = nullptr;
  std::vector<PreviewLine> lines;
  HFONT font = nullptr;
  HFONT bold = nullptr;
  UINT dpi = 96;
  HWND summary = nullptr, notes = nullptr, table = nullptr, start = nullptr, back = nullptr;
  bool has_notes = false;
  bool done = false;
  bool accepted = false;
};

int Scale(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), 96); }

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void Layout(HWND window, PreviewState& state) {
  RECT client;
  GetClientRect(window, &client);
  const int margin = Scale(9, state.dpi);
  const int line = Scale(20, state.dpi);
  const int width = client.right - 2 * margin;
  int y = margin;
  MoveWindow(state.summary, margin, y, width, 2 * line, TRUE);
  y += 2 * line;
  if (state.has_notes) {
    MoveWindow(state.notes, margin, y, width, 2 * line, TRUE);
    y += 2 * line;
  }
  const int button_height = Scale(28, state.dpi);
  const int button_width = Scale(90, state.dpi);
  const int buttons_top = client.bottom - margin - button_height;
  MoveWindow(state.table, margin, y, width, buttons_top - margin - y, TRUE);
  MoveWindow(state.start, client.right - margin - 2 * button_width - margin, buttons_top,
             button_width, button_height, TRUE);
  MoveWindow(state.back, client.right - margin - button_width, buttons_top, button_width,
             button_height, TRUE);
}

HWND Child(HWND parent, const wchar_t* kind, const std::wstring& text, DWORD style, int id,
           HFONT font, DWORD extended = 0) {
  HWND child = CreateWindowExW(extended, kind, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0,
                               0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               GetModuleHandleW(nullptr), nullptr);
  SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  return child;
}

void Fill(HWND window, PreviewState& state) {
  const Preview& preview = *state.preview;
  state.summary =
      Child(window, L"STATIC", WideFromUtf8(PreviewSummary(preview)), 0, kSummary, state.font);
  std::string notes;
  for (const std::string& note : preview.notes) notes += (notes.empty() ? "" : "\n") + note;
  state.has_notes = !notes.empty();
  state.notes = Child(window, L"STATIC", WideFromUtf8(notes), 0, kNotes, state.bold);
  if (!state.has_notes) ShowWindow(state.notes, SW_HIDE);

  state.table =
      Child(window, WC_LISTVIEWW, L"", WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
            kTable, state.font, WS_EX_CLIENTEDGE);
  ListView_SetExtendedListViewStyle(state.table, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  const wchar_t* headers[] = {L"工作表", L"原来的内容", L"运行后的内容"};
  for (int column = 0; column < 3; ++column) {
    LVCOLUMNW header{};
    header.mask = LVCF_TEXT | LVCF_WIDTH;
    header.pszText = const_cast<wchar_t*>(headers[column]);
    header.cx = Scale(column == 0 ? 110 : 190, state.dpi);
    ListView_InsertColumn(state.table, column, &header);
  }
  for (size_t row = 0; row < state.lines.size(); ++row) {
    const PreviewLine& line = state.lines[row];
    const std::wstring texts[] = {WideFromUtf8(line.worksheet), WideFromUtf8(line.old_text),
                                  WideFromUtf8(line.new_text)};
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(row);
    item.pszText = const_cast<wchar_t*>(texts[0].c_str());
    ListView_InsertItem(state.table, &item);
    for (int column = 1; column < 3; ++column) {
      ListView_SetItemText(state.table, static_cast<int>(row), column,
                           const_cast<wchar_t*>(texts[column].c_str()));
    }
  }
  if (state.lines.empty()) ShowWindow(state.table, SW_HIDE);

  // The run would fail the same way: there is nothing to start.
  const bool can_start = !preview.failure;
  state.start =
      Child(window, L"BUTTON", L"开始执行",
            WS_TABSTOP | (can_start ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), IDOK, state.font);
  state.back =
      Child(window, L"BUTTON", L"返回修改",
            WS_TABSTOP | (can_start ? BS_PUSHBUTTON : BS_DEFPUSHBUTTON), IDCANCEL, state.font);
  EnableWindow(state.start, can_start);
  SetFocus(can_start ? state.start : state.back);
}

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* state = reinterpret_cast<PreviewState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (state == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_CREATE:
      Fill(window, *state);
      Layout(window, *state);
      return 0;
    case WM_SIZE:
      if (state->table != nullptr) Layout(window, *state);
      return 0;
    case DM_GETDEFID:
      return MAKELRESULT(state->preview->failure ? IDCANCEL : IDOK, DC_HASDEFID);
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK && !state->preview->failure) {
        state->accepted = true;
        state->done = true;
      } else if (LOWORD(wparam) == IDCANCEL) {
        state->done = true;
      }
      return 0;
    case WM_CLOSE:
      state->done = true;
      return 0;
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lparam) == state->notes) {
        HDC dc = reinterpret_cast<HDC>(wparam);
        SetTextColor(dc, RGB(0xa3, 0x5a, 0x00));
        SetBkMode(dc, TRANSPARENT);
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    case WM_NOTIFY: {
      auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(lparam);
      if (draw->nmcd.hdr.hwndFrom != state->table || draw->nmcd.hdr.code != NM_CUSTOMDRAW) break;
      if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
      if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) return CDRF_NOTIFYSUBITEMDRAW;
      if (draw->nmcd.dwDrawStage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM)) {
        const size_t row = draw->nmcd.dwItemSpec;
        draw->clrText = GetSysColor(COLOR_WINDOWTEXT);
        if (row < state->lines.size() && draw->iSubItem == 2) {
          if (state->lines[row].kind == PreviewLine::Kind::kUnchanged) {
            draw->clrText = RGB(0x8a, 0x9a, 0x96);
          }
          if (state->lines[row].kind == PreviewLine::Kind::kFailed) {
            draw->clrText = RGB(0xb0, 0x20, 0x20);
          }
        }
        return CDRF_DODEFAULT;
      }
      break;
    }
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

bool ShowPreviewWindow(HWND owner, const Preview& preview, const std::string& workbook, HFONT font,
                       UINT dpi) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    window_class.hIcon = LoadIconW(GetModuleHandleW(nullptr), L"MAINICON");
    window_class.lpszClassName = kClassName;
    RegisterClassExW(&window_class);
  }
  PreviewState state;
  state.preview = &preview;
  state.lines = PreviewLines(preview);
  state.font = font;
  state.dpi = dpi;
  LOGFONTW bold{};
  GetObjectW(font, sizeof bold, &bold);
  bold.lfWeight = FW_BOLD;
  state.bold = CreateFontIndirectW(&bold);

  RECT frame{0, 0, Scale(560, dpi), Scale(300, dpi)};
  AdjustFrameForDpi(frame, WS_OVERLAPPEDWINDOW, 0, dpi);
  RECT over;
  GetWindowRect(owner, &over);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  const std::wstring title = L"预览：" + WideFromUtf8(FileNameOf(workbook));
  HWND window = CreateWindowExW(WS_EX_DLGMODALFRAME, kClassName, title.c_str(),
                                WS_OVERLAPPEDWINDOW & ~(WS_MINIMIZEBOX | WS_MAXIMIZEBOX),
                                over.left + (over.right - over.left - width) / 2,
                                over.top + (over.bottom - over.top - height) / 2, width, height,
                                owner, nullptr, GetModuleHandleW(nullptr), &state);
  if (window == nullptr) {
    DeleteObject(state.bold);
    return false;
  }
  // Modal: the main window takes no input until the preview is closed.
  EnableWindow(owner, FALSE);
  ShowWindow(window, SW_SHOW);
  SetFocus(preview.failure ? state.back : state.start);
  MSG message;
  bool quit = false;
  while (!state.done) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) {
      quit = got == 0;
      break;
    }
    if (IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  EnableWindow(owner, TRUE);
  SetActiveWindow(owner);
  DestroyWindow(window);
  DeleteObject(state.bold);
  if (quit) PostQuitMessage(static_cast<int>(message.wParam));
  return state.accepted && !quit;
}

}  // namespace everysheet::win32
