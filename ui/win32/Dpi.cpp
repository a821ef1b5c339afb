// A form's density: the layout as designed at 96 pixels per inch, laid out
// by the same rules at load and whenever the form's monitor or its density
// changes (per-monitor awareness, WM_DPICHANGED).
#include "ui/win32/Form.h"

namespace kvfs::win32 {

namespace {

constexpr int kDesignedPixelsPerInch = 96;
constexpr int kDesignedTextHeight = 13;

}  // namespace

int ScreenPixelsPerInch() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

int WindowPixelsPerInch(HWND window) {
  // Looked up: Windows 7 and 8 lack it.
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = getDpiForWindow ? getDpiForWindow(window) : 0;
  return dpi ? static_cast<int>(dpi) : ScreenPixelsPerInch();
}

void TForm::SetClientSize(int width, int height) {
  RECT outer{0, 0, width, height};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(handle_, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(handle_, GWL_EXSTYLE)));
  SetWindowPos(handle_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::RememberDesignedLayout() {
  RECT client;
  GetClientRect(handle_, &client);
  designed_ = {{client.right, client.bottom}, fontSize_, {}, {}};
  const auto remember = [this](const auto& self, const TWinContainer& container) -> void {
    for (TControl* control : container.Controls()) designed_.controls.emplace_back(control, control->Bounds());
    for (TPanel* panel : container.Panels()) {
      designed_.panels.emplace_back(panel, panel->Bounds());
      self(self, *panel);
    }
  };
  remember(remember, *this);
}

void TForm::RestoreDesignedLayout() {
  SetFontSize(designed_.fontSize);
  SetClientSize(designed_.client.cx, designed_.client.cy);
  for (const auto& [control, bounds] : designed_.controls) control->SetBounds(bounds);
  for (const auto& [panel, bounds] : designed_.panels) panel->SetBounds(bounds);
}

void TForm::LayOutForDensity() {
  // The font follows the density by itself: its size is in points.
  if (pixelsPerInch_ != kDesignedPixelsPerInch) {
    ScaleLayout(pixelsPerInch_, kDesignedPixelsPerInch);
  } else if (const int textHeight = TextHeight(font_); textHeight != kDesignedTextHeight) {
    ScaleLayout(textHeight, kDesignedTextHeight);
  }
  // The font's sizes do not follow the density in proportion: at 120 pixels
  // per inch a text is wider than 5/4 of its width at 96.
  FitCaptions();
}

void TForm::ChangeDensity(int pixelsPerInch, const RECT& suggested) {
  // The size events of the new layout are not the user's resizing.
  const bool wasLoaded = loaded_;
  loaded_ = false;
  pixelsPerInch_ = pixelsPerInch;
  RestoreDesignedLayout();
  LayOutForDensity();
  const RECT laidOut = WindowRect();
  SetWindowPos(handle_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  loaded_ = wasLoaded;
  if (loaded_) FormDensityChanged(laidOut.right - laidOut.left);
}

}  // namespace kvfs::win32
