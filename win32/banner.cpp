#include "win32/banner.h"

#include <wincodec.h>

#include <utility>

#include "util/shell_open.h"

namespace everysheet::win32 {
namespace {

constexpr wchar_t kPanelClass[] = L"TPanel";
constexpr wchar_t kImageClass[] = L"TImage";

// Releases a COM interface when it goes out of scope.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  T** Put() { return &pointer_; }
  T* operator->() const { return pointer_; }
  T* get() const { return pointer_; }

 private:
  T* pointer_ = nullptr;
};

// The JPEG in the program's resource |id| as a 32-bit bitmap; null when it cannot be decoded.
HBITMAP DecodePicture(int id, SIZE& size) {
  HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));  // RCDATA
  if (resource == nullptr) return nullptr;
  HGLOBAL loaded = LoadResource(nullptr, resource);
  auto* data = static_cast<BYTE*>(LockResource(loaded));
  const DWORD length = SizeofResource(nullptr, resource);
  if (data == nullptr || length == 0) return nullptr;

  ComRef<IWICImagingFactory> factory;
  ComRef<IWICStream> stream;
  ComRef<IWICBitmapDecoder> decoder;
  ComRef<IWICBitmapFrameDecode> frame;
  ComRef<IWICFormatConverter> converter;
  UINT width = 0, height = 0;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void**>(factory.Put()))) ||
      FAILED(factory->CreateStream(stream.Put())) ||
      FAILED(stream->InitializeFromMemory(data, length)) ||
      FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnLoad,
                                              decoder.Put())) ||
      FAILED(decoder->GetFrame(0, frame.Put())) ||
      FAILED(factory->CreateFormatConverter(converter.Put())) ||
      FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGR,
                                   WICBitmapDitherTypeNone, nullptr, 0,
                                   WICBitmapPaletteTypeCustom)) ||
      FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0) {
    return nullptr;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  info.bmiHeader.biHeight = -static_cast<LONG>(height);  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) return nullptr;
  if (FAILED(converter->CopyPixels(nullptr, width * 4, width * 4 * height,
                                   static_cast<BYTE*>(bits)))) {
    DeleteObject(bitmap);
    return nullptr;
  }
  size = {static_cast<LONG>(width), static_cast<LONG>(height)};
  return bitmap;
}

void RegisterClasses(WNDPROC panel, WNDPROC image) {
  static bool registered = false;
  if (registered) return;
  registered = true;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  window_class.lpfnWndProc = panel;
  window_class.lpszClassName = kPanelClass;
  RegisterClassExW(&window_class);
  window_class.hCursor = LoadCursorW(nullptr, IDC_HAND);
  window_class.lpfnWndProc = image;
  window_class.lpszClassName = kImageClass;
  RegisterClassExW(&window_class);
}

Banner* Of(HWND window) {
  return reinterpret_cast<Banner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT Remember(HWND window, LPARAM lparam) {
  const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  return TRUE;
}

}  // namespace

Banner::Banner(HWND parent, int panel_id, int image_id, int picture_resource, std::string address)
    : address_(std::move(address)) {
  RegisterClasses(&Banner::PanelProcedure, &Banner::ImageProcedure);
  picture_ = DecodePicture(picture_resource, picture_size_);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  panel_ = CreateWindowExW(0, kPanelClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 0, 0,
                           parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(panel_id)),
                           instance, this);
  image_ = CreateWindowExW(0, kImageClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, panel_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(image_id)), instance, this);
}

Banner::~Banner() {
  if (picture_ != nullptr) DeleteObject(picture_);
}

void Banner::Place(int width, int height) {
  MoveWindow(panel_, 0, 0, width, height, TRUE);
  // Inside the one-pixel bevel.
  MoveWindow(image_, 1, 1, width > 2 ? width - 2 : 0, height > 2 ? height - 2 : 0, TRUE);
}

void Banner::PaintImage(HDC dc, const RECT& area) const {
  if (picture_ == nullptr) {
    FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
    return;
  }
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ previous = SelectObject(source, picture_);
  SetStretchBltMode(dc, HALFTONE);
  SetBrushOrgEx(dc, 0, 0, nullptr);
  // Stretched to the whole area, proportions not kept.
  StretchBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, source, 0, 0,
             picture_size_.cx, picture_size_.cy, SRCCOPY);
  SelectObject(source, previous);
  DeleteDC(source);
}

LRESULT CALLBACK Banner::PanelProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) return Remember(window, lparam);
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT area;
    GetClientRect(window, &area);
    FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &area, BDR_RAISEDINNER, BF_RECT);
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK Banner::ImageProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) return Remember(window, lparam);
  Banner* self = Of(window);
  switch (message) {
    case WM_ERASEBKGND:
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      RECT area;
      GetClientRect(window, &area);
      if (self != nullptr) self->PaintImage(dc, area);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_LBUTTONDOWN:
      if (self != nullptr) self->pressed_ = true;
      SetCapture(window);
      return 0;
    case WM_LBUTTONUP: {
      ReleaseCapture();
      RECT area;
      GetClientRect(window, &area);
      const POINT at{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
      if (self != nullptr && self->pressed_ && PtInRect(&area, at)) {
        // Nothing is said when the address cannot be opened.
        ShellOpen(self->address_, "");
      }
      if (self != nullptr) self->pressed_ = false;
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace everysheet::win32
