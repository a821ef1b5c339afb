#include "ui/win32/Form.h"

#include <exception>
#include <new>

#include "ui/win32/Application.h"

namespace kvfs::win32 {

// The one window procedure of the layer's own windows (forms and panels).
// It binds the object at WM_NCCREATE and lets no failure cross
// DispatchMessage: whatever leaves a handler ends in the error box.
LRESULT CALLBACK WindowProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<TWinContainer*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->Attach(handle);
  }
  auto* self = static_cast<TWinContainer*>(TWindow::FromHandle(handle));
  if (!self) return DefWindowProcW(handle, message, wParam, lParam);
  LRESULT result = 0;
  try {
    result = self->WndProc(message, wParam, lParam);
  } catch (const std::bad_alloc&) {
    Application.ShowException("Out of memory");
  } catch (const std::exception& failure) {
    Application.ShowException(failure.what());
  } catch (...) {
    Application.ShowException("Unexpected failure");
  }
  if (message == WM_NCDESTROY) self->Detach();
  return result;
}

// ---- TWinContainer

void TWinContainer::RegisterClass(const wchar_t* className, HICON icon) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExW(GetModuleHandleW(nullptr), className, &existing)) return;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hIcon = icon;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = className;
  RegisterClassExW(&windowClass);
}

LRESULT TWinContainer::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // A control's notification goes back to the control's object.
      if (lParam) {
        if (TWindow* control = FromHandle(reinterpret_cast<HWND>(lParam)); control && control != this) {
          control->Command(HIWORD(wParam));
        }
      }
      return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      if (TWindow* control = FromHandle(reinterpret_cast<HWND>(lParam))) {
        if (HBRUSH brush = control->ControlColor(reinterpret_cast<HDC>(wParam))) {
          return reinterpret_cast<LRESULT>(brush);
        }
      }
      break;
    case WM_SETCURSOR:
      if (TWindow* control = FromHandle(reinterpret_cast<HWND>(wParam)); control && control != this) {
        if (HCURSOR cursor = control->Cursor()) {
          SetCursor(cursor);
          return TRUE;
        }
      }
      break;
  }
  return DefWindowProcW(handle_, message, wParam, lParam);
}

// ---- TForm

namespace {

int ScreenPixelsPerInch() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

HFONT CreateFormFont(int points, bool underlined) {
  return CreateFontW(-MultiplyDivide(points, ScreenPixelsPerInch(), 72), 0, 0, 0, FW_NORMAL, FALSE, underlined, FALSE,
                     RUSSIAN_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
}

struct FontChange {
  HFONT font;
  HFONT underlined;
};

BOOL CALLBACK SetChildFont(HWND child, LPARAM change) {
  const auto* fonts = reinterpret_cast<const FontChange*>(change);
  const auto* label = dynamic_cast<const TLabel*>(TWindow::FromHandle(child));
  const HFONT font = label && label->IsLink() ? fonts->underlined : fonts->font;
  SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  return TRUE;
}

}  // namespace

TForm::~TForm() {
  if (handle_) {
    HWND handle = handle_;
    Detach();
    DestroyWindow(handle);
  }
  if (font_) DeleteObject(font_);
  if (underlinedFont_) DeleteObject(underlinedFont_);
}

int TextHeight(HFONT font) {
  HDC screen = GetDC(nullptr);
  HGDIOBJ previous = SelectObject(screen, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(screen, &metrics);
  SelectObject(screen, previous);
  ReleaseDC(nullptr, screen);
  return metrics.tmHeight;
}

void TForm::CreateFonts() {
  font_ = CreateFormFont(fontSize_, false);
  underlinedFont_ = CreateFormFont(fontSize_, true);
}

void TForm::CreateForm(const TFormStyle& style, HWND owner) {
  RegisterClass(style.className, Application.Icon());
  const DWORD windowStyle =
      WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | (style.maximizeBox ? WS_MAXIMIZEBOX : 0) |
      WS_CLIPCHILDREN;
  RECT outer{0, 0, style.clientWidth, style.clientHeight};
  AdjustWindowRectEx(&outer, windowStyle, FALSE, 0);
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  int left = style.left;
  int top = style.top;
  if (style.position == TPosition::DesktopCenter) {
    left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  }
  CreateFonts();
  CreateWindowExW(0, style.className, style.caption.c_str(), windowStyle, left, top, width, height, owner, nullptr,
                  GetModuleHandleW(nullptr), this);
  SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
}

void TForm::SetFontSize(int points) {
  HFONT oldFont = font_;
  HFONT oldUnderlined = underlinedFont_;
  fontSize_ = points;
  CreateFonts();
  SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  FontChange change{font_, underlinedFont_};
  EnumChildWindows(handle_, SetChildFont, reinterpret_cast<LPARAM>(&change));
  DeleteObject(oldFont);
  DeleteObject(oldUnderlined);
}

void TForm::ScaleControls(int m, int d) {
  ScaleChildren(m, d);
  SetFontSize(MultiplyDivide(fontSize_, m, d));
}

void TForm::ScaleLayout(int m, int d) {
  RECT client;
  GetClientRect(handle_, &client);
  RECT outer{0, 0, MultiplyDivide(client.right, m, d), MultiplyDivide(client.bottom, m, d)};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(handle_, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(handle_, GWL_EXSTYLE)));
  SetWindowPos(handle_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ScaleChildren(m, d);
}

void TForm::ScaleForScreen() {
  constexpr int kDesignedPixelsPerInch = 96;
  constexpr int kDesignedTextHeight = 13;
  // The font follows the screen by itself: its size is in points.
  if (const int pixelsPerInch = ScreenPixelsPerInch(); pixelsPerInch != kDesignedPixelsPerInch) {
    ScaleLayout(pixelsPerInch, kDesignedPixelsPerInch);
  } else if (const int textHeight = TextHeight(font_); textHeight != kDesignedTextHeight) {
    ScaleLayout(textHeight, kDesignedTextHeight);
  }
}

void TForm::Show() {
  if (!IsWindowVisible(handle_)) ShowWindow(handle_, SW_SHOW);
  // To the front; a minimised form stays minimised.
  if (!IsIconic(handle_)) {
    SetWindowPos(handle_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetActiveWindow(handle_);
  }
}

void TForm::Hide() { ShowWindow(handle_, SW_HIDE); }

RECT TForm::WindowRect() const {
  RECT rect{};
  GetWindowRect(handle_, &rect);
  return rect;
}

void TForm::FormClose() {
  if (Application.MainForm() == this) {
    Application.Terminate();
  } else {
    Hide();
  }
}

LRESULT TForm::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      if (loaded_ && wParam != SIZE_MINIMIZED) Application.Dispatch([this] { FormResize(); });
      break;
    case WM_CLOSE:
      Application.Dispatch([this] { FormClose(); });
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(handle_, focus)) lastFocus_ = focus;
      } else {
        Application.SetActiveForm(this);
        if (!HIWORD(wParam)) {
          if (!lastFocus_ || !IsWindow(lastFocus_)) lastFocus_ = GetNextDlgTabItem(handle_, nullptr, FALSE);
          if (lastFocus_) SetFocus(lastFocus_);
        }
      }
      return 0;
    case WM_DESTROY:
      if (Application.ActiveForm() == this) Application.SetActiveForm(nullptr);
      break;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(font_);
    case DM_GETDEFID:
      if (defaultButton_) return MAKELRESULT(defaultButton_->Id(), DC_HASDEFID);
      return 0;
  }
  return TWinContainer::WndProc(message, wParam, lParam);
}

}  // namespace kvfs::win32
