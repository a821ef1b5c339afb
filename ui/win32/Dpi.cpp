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

RECT TForm::OuterRect(int clientWidth, int clientHeight) const {
  RECT outer{0, 0, clientWidth, clientHeight};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(handle_, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(handle_, GWL_EXSTYLE)));
  return outer;
}

void TForm::RememberDesignedLayout() {
  RECT client;
  GetClientRect(handle_, &client);
  designed_ = {{client.right, client.bottom}, fontSize_, {}};
  const auto remember = [this](const auto& self, const TWinContainer& container) -> void {
    for (TControl* control : container.Controls()) {
      designed_.controls.emplace_back(control, control->Bounds());
      if (const auto* inner = dynamic_cast<const TWinContainer*>(control)) self(self, *inner);
    }
  };
  remember(remember, *this);
}

void TForm::RestoreDesignedLayout() {
  SetFontSize(designed_.fontSize);
  for (const auto& [control, bounds] : designed_.controls) control->SetBounds(bounds);
}

std::pair<int, int> TForm::DensityScale() const {
  // The font follows the density by itself: its size is in points.
  if (pixelsPerInch_ != kDesignedPixelsPerInch) return {pixelsPerInch_, kDesignedPixelsPerInch};
  return {TextHeight(font_), kDesignedTextHeight};
}

void TForm::LayOutForDensity() {
  RememberDesignedLayout();
  if (const auto [m, d] = DensityScale(); m != d) ScaleLayout(m, d);
  // The font's sizes do not follow the density in proportion: at 120 pixels
  // per inch a text is wider than 5/4 of its width at 96.
  FitCaptions();
}

void TForm::ChangeDensity(int pixelsPerInch, const RECT& suggested) {
  // The controls are laid out before the window changes its size, once:
  // a size in between could move the window's larger part onto another
  // monitor, and the size events are not the user's resizing.
  pixelsPerInch_ = pixelsPerInch;
  RestoreDesignedLayout();
  const auto [m, d] = DensityScale();
  ScaleChildren(m, d);
  FitCaptions();
  const RECT laidOut =
      OuterRect(MultiplyDivide(designed_.client.cx, m, d), MultiplyDivide(designed_.client.cy, m, d));
  loaded_ = false;
  SetWindowPos(handle_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  loaded_ = true;
  FormDensityChanged(laidOut.right - laidOut.left);
}

}  // namespace kvfs::win32
