#include "win32/Unit_main.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <array>
#include <utility>

#include "desktop/file_name_cleanup.h"
#include "desktop/operation_list.h"
#include "desktop/undo_store.h"
#include "desktop/window_font.h"
#include "desktop/workbook_filter.h"
#include "excel/com_apartment.h"
#include "util/error.h"
#include "util/notice.h"
#include "util/wide_text.h"
#include "win32/dpi.h"
#include "win32/error_box.h"
#include "win32/preview_window.h"
#include "win32/resource_ids.h"

#ifndef EVERYSHEET_BANNER_ADDRESS
#define EVERYSHEET_BANNER_ADDRESS "https://example.org/everysheet"
#endif

namespace everysheet::win32 {
namespace {

constexpr wchar_t kClassName[] = L"TForm_main";
constexpr wchar_t kCaption[] = L"excel单元格批量修改";
constexpr int kClientWidth = 688;
constexpr int kClientHeight = 526;
constexpr int kPanelHeight = 162;

enum ControlId : int {
  kPanel1 = 1001,
  kImage1,
  kLabel1,
  kEdit1,
  kButton1,
  kLabel2,
  kComboBox1,
  kLabel3,
  kEdit2,
  kLabel4,
  kEdit3,
  kButton2,
  kButton3,
  kButton4,
  kLabel6,
  kMemo1,
  kProgressBar1,
  kLabel5,
  kEdit4,
  kLabel7,
  kComboBox2,
};

// The controls besides the banner, in the order of the keyboard focus (the labels, which take
// no focus, first); places and sizes in pixels at 96 dots per inch.
struct ControlLayout {
  int id;
  const wchar_t* kind;
  DWORD style;
  DWORD extended_style;
  int x, y, width, height;
  const wchar_t* text;
  const wchar_t* tip;  // null: none
};

constexpr DWORD kLabel = SS_LEFT | SS_NOPREFIX;
constexpr DWORD kEdit = WS_TABSTOP | ES_AUTOHSCROLL;
constexpr DWORD kButton = WS_TABSTOP | BS_PUSHBUTTON;

const std::array<ControlLayout, 19>& Controls() {
  static const std::array<ControlLayout, 19> controls = {{
      {kLabel1, L"STATIC", kLabel, 0, 13, 187, 88, 16, L"excel文件名", nullptr},
      {kLabel2, L"STATIC", kLabel, 0, 14, 241, 64, 16, L"操作方式", nullptr},
      {kLabel3, L"STATIC", kLabel, 0, 17, 289, 40, 16, L"参数1", nullptr},
      {kLabel4, L"STATIC", kLabel, 0, 16, 320, 40, 16, L"参数2", nullptr},
      {kLabel5, L"STATIC", kLabel, 0, 341, 236, 136, 16, L"单元格名（如A10）", nullptr},
      {kLabel7, L"STATIC", kLabel, 0, 585, 289, 32, 16, L"引擎", nullptr},
      {kLabel6, L"STATIC", kLabel | SS_NOTIFY | SS_ENDELLIPSIS, 0, 15, 344, 272, 18, L"",
       LPSTR_TEXTCALLBACKW},
      {kProgressBar1, PROGRESS_CLASSW, 0, 0, 51, 366, 192, 21, L"", nullptr},
      {kEdit1, L"EDIT", kEdit, WS_EX_CLIENTEDGE, 114, 178, 465, 24, L"", nullptr},
      {kButton1, L"BUTTON", kButton, 0, 585, 170, 44, 41, L"...", nullptr},
      {kComboBox1, L"COMBOBOX", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, 0, 116,
       233, 210, 24, L"", nullptr},
      {kEdit2, L"EDIT", kEdit, WS_EX_CLIENTEDGE, 114, 280, 464, 24, L"", nullptr},
      {kEdit3, L"EDIT", kEdit, WS_EX_CLIENTEDGE, 113, 311, 464, 24, L"", nullptr},
      {kButton2, L"BUTTON", kButton, 0, 294, 351, 99, 43, L"执行更名", nullptr},
      {kButton3, L"BUTTON", kButton, 0, 404, 351, 99, 43, L"预览",
       L"先看看每张工作表的单元格会变成什么，不保存"},
      {kButton4, L"BUTTON", kButton | WS_DISABLED, 0, 514, 351, 130, 43, L"撤销上次运行",
       L"把工作簿恢复成上次运行之前的样子"},
      {kMemo1, L"EDIT", WS_TABSTOP | ES_MULTILINE | ES_READONLY, WS_EX_CLIENTEDGE, 15, 409, 656,
       104, L"", nullptr},
      {kEdit4, L"EDIT", kEdit | ES_UPPERCASE, WS_EX_CLIENTEDGE, 472, 230, 99, 24, L"A10", nullptr},
      {kComboBox2, L"COMBOBOX", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0, 585, 311, 95, 24,
       L"", L"由哪个引擎编辑工作簿；“自动”按工作簿的格式选择"},
  }};
  return controls;
}

// The start button while a run is going, in the colours of the Qt window's skin.
constexpr COLORREF kBusyFace = RGB(0x8f, 0xb3, 0xac);
constexpr COLORREF kBusyBorder = RGB(0x7d, 0x9e, 0x97);
constexpr COLORREF kBusyCaption = RGB(0xe4, 0xef, 0xec);
constexpr int kButtonCornerRadius = 4;

int CALLBACK FaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool FaceInstalled(const std::wstring& face) {
  LOGFONTW wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(wanted.lfFaceName, face.c_str(), LF_FACESIZE);
  bool found = false;
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(screen, &wanted, &FaceFound, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

// "宋体" where it is installed, else the first substitute that is; empty: any face that
// writes simplified Chinese.
const std::wstring& WindowFace() {
  static const std::wstring face = [] {
    if (FaceInstalled(WideFromUtf8(kWindowFontFamily))) return WideFromUtf8(kWindowFontFamily);
    for (const std::string& substitute : WindowFontSubstitutes()) {
      if (FaceInstalled(WideFromUtf8(substitute))) return WideFromUtf8(substitute);
    }
    return std::wstring();
  }();
  return face;
}

HFONT MakeFont(UINT dpi, bool bold) {
  return CreateFontW(-MulDiv(kWindowFontPixels, static_cast<int>(dpi), 96), 0, 0, 0,
                     bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, WindowFace().c_str());
}

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

}  // namespace

TForm_main::TForm_main(FactoryForEngine create_application, std::vector<Engine> engines) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &TForm_main::Procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  window_class.hIcon = LoadIconW(instance, L"MAINICON");
  window_class.hIconSm = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                                       GetSystemMetrics(SM_CXSMICON),
                                                       GetSystemMetrics(SM_CYSMICON), 0));
  window_class.lpszClassName = kClassName;
  RegisterClassExW(&window_class);

  dpi_ = SystemDpi();
  window_ =
      CreateWindowExW(0, kClassName, kCaption, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                      CW_USEDEFAULT, kClientWidth, kClientHeight, nullptr, nullptr, instance, this);
  if (window_ == nullptr) throw Error("无法创建主窗口");
  dpi_ = DpiOfWindow(window_);
  CreateControls();
  Scale();
  DragAcceptFiles(window_, TRUE);
  // The Excel engine's automation objects belong to the thread that made them: every call goes
  // to the engine's thread, which is a COM apartment of its own.
  BackgroundOptions background;
  background.every_call = true;
  background.thread_setup = [] { return std::make_shared<excel::ComApartment>(); };
  presenter_ = std::make_unique<MainWindowPresenter>(
      static_cast<MainWindowView&>(*this), window_thread_, std::move(create_application),
      std::move(engines), std::make_unique<UndoStore>(UndoStore::DefaultFolder()),
      std::move(background));
  // The engine list starts on its first item, the automatic choice.
  for (const std::string& item : presenter_->EngineItems()) {
    SendMessageW(Control(kComboBox2), CB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(WideFromUtf8(item).c_str()));
  }
  SendMessageW(Control(kComboBox2), CB_SETCURSEL, 0, 0);
}

TForm_main::~TForm_main() {
  if (IsWindow(window_)) DestroyWindow(window_);
  if (font_ != nullptr) DeleteObject(font_);
  if (bold_font_ != nullptr) DeleteObject(bold_font_);
}

void TForm_main::SetWorkbookFileName(const std::wstring& name) {
  SetWindowTextW(Control(kEdit1), name.c_str());
}

HWND TForm_main::Control(int id) const { return GetDlgItem(window_, id); }

std::string TForm_main::TextOf(int id) const { return Utf8FromWide(WindowText(Control(id))); }

void TForm_main::SetTextOf(int id, const std::string& text) {
  SetWindowTextW(Control(id), WideFromUtf8(text).c_str());
}

void TForm_main::CreateControls() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  banner_ =
      std::make_unique<Banner>(window_, kPanel1, kImage1, IDR_BANNER, EVERYSHEET_BANNER_ADDRESS);
  tips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_,
                          nullptr, instance, nullptr);
  for (const ControlLayout& item : Controls()) {
    HWND control = CreateWindowExW(
        item.extended_style, item.kind, item.text, WS_CHILD | WS_VISIBLE | item.style, 0, 0, 0, 0,
        window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)), instance, nullptr);
    if (item.tip != nullptr) {
      TOOLINFOW tool{};
      tool.cbSize = sizeof tool;
      tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
      tool.hwnd = window_;
      tool.uId = reinterpret_cast<UINT_PTR>(control);
      tool.lpszText = const_cast<wchar_t*>(item.tip);
      SendMessageW(tips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
  }
  for (const std::string& item : OperationItems()) {
    SendMessageW(Control(kComboBox1), CB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(WideFromUtf8(item).c_str()));
  }
  SendMessageW(Control(kComboBox1), CB_SETMINVISIBLE, 8, 0);
  ShowWindow(Control(kProgressBar1), SW_HIDE);
  SendMessageW(Control(kProgressBar1), PBM_SETRANGE32, 0, 100);
  SendMessageW(tips_, TTM_SETMAXTIPWIDTH, 0, 600);
  SetWindowSubclass(Control(kEdit1), &TForm_main::FileNameProcedure, 1,
                    reinterpret_cast<DWORD_PTR>(this));
}

void TForm_main::Scale() {
  const auto scaled = [this](int pixels) { return MulDiv(pixels, static_cast<int>(dpi_), 96); };
  HFONT old_font = font_, old_bold = bold_font_;
  font_ = MakeFont(dpi_, false);
  bold_font_ = MakeFont(dpi_, true);
  HDC dc = GetDC(window_);
  HGDIOBJ previous = SelectObject(dc, font_);
  for (const ControlLayout& item : Controls()) {
    HWND control = Control(item.id);
    int width = scaled(item.width);
    int height = scaled(item.height);
    if (item.id == kComboBox1) height += scaled(16) * 8 + scaled(4);  // the opened list
    if (item.id == kComboBox2) height += scaled(16) * 4 + scaled(4);
    if (wcscmp(item.kind, L"STATIC") == 0 && item.id != kLabel6) {
      // Sized to its text, like every label of the window.
      SIZE extent{};
      GetTextExtentPoint32W(dc, item.text, static_cast<int>(wcslen(item.text)), &extent);
      width = std::max<int>(width, extent.cx);
    }
    SetWindowPos(control, nullptr, scaled(item.x), scaled(item.y), width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(control, WM_SETFONT,
                 reinterpret_cast<WPARAM>(item.id == kButton2 ? bold_font_ : font_), TRUE);
  }
  SelectObject(dc, previous);
  ReleaseDC(window_, dc);
  // The lists' own boxes as high as the text boxes.
  for (const int list : {kComboBox1, kComboBox2}) {
    SendMessageW(Control(list), CB_SETITEMHEIGHT, static_cast<WPARAM>(-1),
                 scaled(24) - 2 * SystemMetricForDpi(SM_CYEDGE, dpi_) - 2);
  }
  RECT client;
  GetClientRect(window_, &client);
  banner_->Place(client.right, scaled(kPanelHeight));
  if (old_font != nullptr) DeleteObject(old_font);
  if (old_bold != nullptr) DeleteObject(old_bold);
}

void TForm_main::Show() {
  RECT frame{0, 0, MulDiv(kClientWidth, static_cast<int>(dpi_), 96),
             MulDiv(kClientHeight, static_cast<int>(dpi_), 96)};
  AdjustFrameForDpi(frame, WS_OVERLAPPEDWINDOW, 0, dpi_);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  SetWindowPos(window_, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
  SetForegroundWindow(window_);
  SetFocus(Control(kEdit1));
}

bool TForm_main::Navigate(MSG& message) {
  return IsWindow(window_) && IsDialogMessageW(window_, &message);
}

int TForm_main::RunMessageLoop() {
  MSG message;
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(message.wParam);
    if (got < 0) return 1;
    if (Navigate(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void TForm_main::Button1Click() {
  std::string filter;
  for (const FileFilter& kind : WorkbookFileFilters(false)) {
    filter += kind.description + '\0';
    for (size_t i = 0; i < kind.patterns.size(); ++i) {
      filter += (i > 0 ? ";" : "") + kind.patterns[i];
    }
    filter += '\0';
  }
  const std::wstring wide_filter = WideFromUtf8(filter);
  std::wstring file = last_chosen_file_;
  file.resize(32768, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = window_;
  dialog.lpstrFilter = wide_filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  // A name of a file that does not exist yet is taken as it is typed.
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
  if (!GetOpenFileNameW(&dialog)) return;
  file.resize(wcslen(file.c_str()));
  if (file.empty()) return;
  last_chosen_file_ = file;
  SetWindowTextW(Control(kEdit1), file.c_str());
}

void TForm_main::ComboBox1Change(bool typed) {
  HWND list = Control(kComboBox1);
  if (typed && !completing_) {
    std::wstring text = WindowText(list);
    DWORD start = 0, end = 0;
    SendMessageW(list, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    const bool grew = text.size() > last_list_text_.size();
    last_list_text_ = text;
    // Typing at the end completes the first item that begins with the text typed so far.
    if (grew && start == text.size() && end == text.size()) {
      if (const std::optional<int> item = CompletedOperation(Utf8FromWide(text))) {
        const std::wstring completed = WideFromUtf8(OperationItems()[static_cast<size_t>(*item)]);
        if (completed != text) {
          completing_ = true;
          SetWindowTextW(list, completed.c_str());
          SendMessageW(list, CB_SETEDITSEL, 0,
                       MAKELPARAM(static_cast<WORD>(text.size()), static_cast<WORD>(-1)));
          completing_ = false;
        }
      }
    }
    operation_index_ = OperationIndexOfText(Utf8FromWide(WindowText(list)));
  } else if (!typed) {
    const auto picked = static_cast<int>(SendMessageW(list, CB_GETCURSEL, 0, 0));
    operation_index_ = picked == CB_ERR ? -1 : picked;
    if (operation_index_ >= 0) {
      last_list_text_ = WideFromUtf8(OperationItems()[static_cast<size_t>(operation_index_)]);
    }
  }
  presenter_->OperationChanged(operation_index_);
}

void TForm_main::CleanFileName() {
  const std::string text = TextOf(kEdit1);
  const std::string cleaned = everysheet::CleanFileName(text);
  if (cleaned != text) SetTextOf(kEdit1, cleaned);
}

std::string TForm_main::WorkbookFileName() { return TextOf(kEdit1); }
int TForm_main::OperationIndex() { return operation_index_; }
int TForm_main::EngineIndex() {
  const auto selected = static_cast<int>(SendMessageW(Control(kComboBox2), CB_GETCURSEL, 0, 0));
  return selected == CB_ERR ? -1 : selected;
}
std::string TForm_main::Parameter1() { return TextOf(kEdit2); }
std::string TForm_main::Parameter2() { return TextOf(kEdit3); }
std::string TForm_main::CellName() { return TextOf(kEdit4); }

void TForm_main::ShowGuidance(const std::vector<std::string>& lines) {
  SetTextOf(kMemo1, JoinedGuidance(lines, "\r\n"));
}

void TForm_main::ShowProgressBar(const ProgressBarState& bar) {
  HWND progress = Control(kProgressBar1);
  const LONG_PTR style = GetWindowLongPtrW(progress, GWL_STYLE);
  if (bar.indefinite) {
    if ((style & PBS_MARQUEE) == 0) {
      SetWindowLongPtrW(progress, GWL_STYLE, style | PBS_MARQUEE);
      SendMessageW(progress, PBM_SETMARQUEE, TRUE, 30);
    }
  } else {
    if ((style & PBS_MARQUEE) != 0) {
      SendMessageW(progress, PBM_SETMARQUEE, FALSE, 0);
      SetWindowLongPtrW(progress, GWL_STYLE, style & ~PBS_MARQUEE);
    }
    SendMessageW(progress, PBM_SETRANGE32, 0, bar.maximum);
    SendMessageW(progress, PBM_SETPOS, static_cast<WPARAM>(bar.value), 0);
  }
  ShowWindow(progress, bar.visible ? SW_SHOWNA : SW_HIDE);
}

void TForm_main::ShowStatus(const std::string& text, const std::string& detail) {
  SetTextOf(kLabel6, text);
  status_detail_ = WideFromUtf8(detail);
}

void TForm_main::ShowBusy(bool busy) {
  const bool changed = busy != busy_;
  busy_ = busy;
  SetCursor(LoadCursorW(nullptr, busy ? IDC_APPSTARTING : IDC_ARROW));
  if (changed) InvalidateRect(Control(kButton2), nullptr, TRUE);
}

void TForm_main::PaintBusyStartButton(HDC dc, const RECT& area) const {
  FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
  HBRUSH face = CreateSolidBrush(kBusyFace);
  HPEN border = CreatePen(PS_SOLID, 1, kBusyBorder);
  HGDIOBJ previous_brush = SelectObject(dc, face);
  HGDIOBJ previous_pen = SelectObject(dc, border);
  const int corner = 2 * MulDiv(kButtonCornerRadius, static_cast<int>(dpi_), 96);
  RoundRect(dc, area.left, area.top, area.right, area.bottom, corner, corner);
  SelectObject(dc, previous_pen);
  SelectObject(dc, previous_brush);
  DeleteObject(border);
  DeleteObject(face);
  HGDIOBJ previous_font = SelectObject(dc, bold_font_);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kBusyCaption);
  const std::wstring caption = WindowText(Control(kButton2));
  RECT text = area;
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, previous_font);
}

void TForm_main::EnableButtons(bool preview, bool undo) {
  EnableWindow(Control(kButton3), preview);
  EnableWindow(Control(kButton4), undo);
}

void TForm_main::ProcessMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    if (Navigate(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void TForm_main::ShowNotice(const std::string& text) {
  // The notice box gets the ordinary cursor.
  everysheet::ShowNotice(text);
  if (busy_) SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
}

void TForm_main::ShowErrorBox(const std::string& message) { win32::ShowErrorBox(window_, message); }

bool TForm_main::ShowPreview(const Preview& preview) {
  return ShowPreviewWindow(window_, preview, TextOf(kEdit1), font_, dpi_);
}

void TForm_main::CloseWindow() { PostMessageW(window_, WM_CLOSE, 0, 0); }

LRESULT CALLBACK TForm_main::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* self = static_cast<TForm_main*>(create->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TForm_main*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr || self->presenter_ == nullptr) {
    if (self != nullptr && message == WM_SIZE && self->banner_) {
      self->banner_->Place(LOWORD(lparam), MulDiv(kPanelHeight, static_cast<int>(self->dpi_), 96));
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }
  return self->Handle(message, wparam, lparam);
}

LRESULT CALLBACK TForm_main::FileNameProcedure(HWND window, UINT message, WPARAM wparam,
                                               LPARAM lparam, UINT_PTR, DWORD_PTR data) {
  if (message == WM_PASTE) {
    // The edit's own paste, followed by the clean-up.
    const LRESULT result = DefSubclassProc(window, message, wparam, lparam);
    reinterpret_cast<TForm_main*>(data)->CleanFileName();
    return result;
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

LRESULT TForm_main::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      const int code = HIWORD(wparam);
      if (code == BN_CLICKED) {
        if (id == kButton1) Button1Click();
        if (id == kButton2) presenter_->Start();
        if (id == kButton3) presenter_->Preview();
        if (id == kButton4) presenter_->Undo();
      }
      if (id == kComboBox1 && code == CBN_SELCHANGE) ComboBox1Change(false);
      if (id == kComboBox1 && code == CBN_EDITCHANGE) ComboBox1Change(true);
      if (id == kEdit1 && code == EN_KILLFOCUS) CleanFileName();
      return 0;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lparam);
      if (header->hwndFrom == tips_ && header->code == TTN_GETDISPINFOW) {
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(lparam);
        info->lpszText = const_cast<wchar_t*>(status_detail_.c_str());
        return 0;
      }
      if (header->idFrom == kButton2 && header->code == NM_CUSTOMDRAW && busy_) {
        // While a run is going the start button looks busy, as in the Qt window; otherwise
        // it is the system's own.
        auto* draw = reinterpret_cast<NMCUSTOMDRAW*>(lparam);
        if (draw->dwDrawStage == CDDS_PREERASE || draw->dwDrawStage == CDDS_PREPAINT) {
          PaintBusyStartButton(draw->hdc, draw->rc);
          return CDRF_SKIPDEFAULT;
        }
      }
      break;
    }
    case WM_CTLCOLORSTATIC:
      // The guidance box is read-only, but reads as a text box.
      if (reinterpret_cast<HWND>(lparam) == Control(kMemo1)) {
        HDC dc = reinterpret_cast<HDC>(wparam);
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      break;
    case WM_DROPFILES: {
      // A dropped workbook lands in Edit1 wherever it is dropped.
      auto* drop = reinterpret_cast<HDROP>(wparam);
      const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
      if (length > 0) {
        std::wstring file(length + 1, L'\0');
        DragQueryFileW(drop, 0, file.data(), length + 1);
        file.resize(length);
        SetWindowTextW(Control(kEdit1), file.c_str());
      }
      DragFinish(drop);
      return 0;
    }
    case WM_SETCURSOR:
      if (busy_ && LOWORD(lparam) == HTCLIENT) {
        SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
        return TRUE;
      }
      break;
    case WM_SIZE:
      // Panel1 is docked to the top edge; every other control keeps its place and size.
      banner_->Place(LOWORD(lparam), MulDiv(kPanelHeight, static_cast<int>(dpi_), 96));
      return 0;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wparam);
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      Scale();
      return 0;
    }
    case WM_CLOSE:
      // A run going on finishes first; the presenter closes the window once it has returned.
      if (presenter_->CloseRequested()) DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace everysheet::win32
