/*
 * Runs a top-level window: its fonts, keyboard focus, scaling and the messages that become form
 * events. CreateForm has to come first, since it makes the fonts and the window that the other
 * methods work on; ScaleForScreen then fits the layout to the real density. WndProc turns system
 * messages into FormResize, FormClose and FormDropFiles, all through Application.Dispatch, while
 * HandleKey is given keystrokes and says whether it used them up. The flag loaded_ separates the
 * user's resizing from size changes made while the form is being laid out.
 */
#include "ui/win32/Form.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>

#include "ui/win32/Application.h"

namespace kvfs::win32 {

namespace {

HFONT CreateFormFont(int points, int pixelsPerInch, bool underlined) {
  // The negative height asks for character height without internal leading, which is what a point
  // size means. At 96 pixels per inch 8 points are 8 * 96 / 72, about 10.7 pixels.
  return CreateFontW(-MultiplyDivide(points, pixelsPerInch, 72), 0, 0, 0, FW_NORMAL, FALSE, underlined, FALSE,
                     RUSSIAN_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
}

struct FontChange {
  HFONT font;
  HFONT underlined;
};

// EnumChildWindows calls this for descendants at every depth. A window with no TLabel behind it
// fails the cast and gets the plain font; returning TRUE keeps the enumeration going.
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
    // The handle is copied first, so that DestroyWindow does not depend on what Detach leaves in
    // handle_.
    HWND handle = handle_;
    Detach();
    DestroyWindow(handle);
  }
  // The fonts go last: until the window is destroyed, its controls may still draw with them.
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

// Overwrites both handles without deleting the old fonts, so a caller that replaces fonts must
// keep the old handles, as SetFontSize does.
void TForm::CreateFonts() {
  font_ = CreateFormFont(fontSize_, pixelsPerInch_, false);
  underlinedFont_ = CreateFormFont(fontSize_, pixelsPerInch_, true);
}

void TForm::CreateForm(const TFormStyle& style, HWND owner) {
  RegisterClass(style.className, Application.Icon());
  const DWORD windowStyle =
      WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | (style.maximizeBox ? WS_MAXIMIZEBOX : 0) |
      WS_CLIPCHILDREN;
  // The style gives the size of the client area; the frame and caption are added here because
  // CreateWindowExW takes the outer size.
  RECT outer{0, 0, style.clientWidth, style.clientHeight};
  AdjustWindowRectEx(&outer, windowStyle, FALSE, 0);
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  position_ = style.position;
  // There is no window to ask yet, so the system's density is assumed; ScaleForScreen corrects it
  // later.
  pixelsPerInch_ = ScreenPixelsPerInch();
  CreateFonts();
  // The result is not stored: passing `this` as the creation parameter lets the window procedure
  // tie the object to its window, and handle_ is already used on the next line.
  CreateWindowExW(0, style.className, style.caption.c_str(), windowStyle, style.left, style.top, width, height, owner,
                  nullptr, GetModuleHandleW(nullptr), this);
  SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  if (position_ == TPosition::DesktopCenter) CenterOnDesktop();
}

TForm* TForm::OfWindow(HWND window) {
  HWND root = window ? GetAncestor(window, GA_ROOT) : nullptr;
  // Only windows of the layer's own classes hold an object in their user
  // data. The class's procedure tells them, not the window's: whatever
  // subclasses a form (a tool loaded into the process) leaves it a form.
  if (!root || GetClassLongPtrW(root, GCLP_WNDPROC) != reinterpret_cast<ULONG_PTR>(WindowProcedure)) return nullptr;
  return dynamic_cast<TForm*>(FromHandle(root));
}

void TForm::CenterOnDesktop() {
  const RECT outer = WindowRect();
  // Half of the free space goes on each side: a form 600 pixels wide on a primary screen of 1920
  // gets left = (1920 - 600) / 2 = 660.
  const int left = (GetSystemMetrics(SM_CXSCREEN) - (outer.right - outer.left)) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - (outer.bottom - outer.top)) / 2;
  SetWindowPos(handle_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::AcceptDroppedFiles() { DragAcceptFiles(handle_, TRUE); }

namespace {

void CollectTabStops(HWND parent, std::vector<HWND>& stops) {
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
    // Skipping a hidden or disabled window also skips everything inside it, so a disabled panel
    // takes its controls out of the tab order.
    if ((style & WS_VISIBLE) == 0 || (style & WS_DISABLED) != 0) continue;
    if (style & WS_TABSTOP) stops.push_back(child);
    CollectTabStops(child, stops);
  }
}

bool HasClass(HWND window, const wchar_t* className) {
  // A longer class name is cut to 15 characters, which still cannot equal the short names compared
  // here. The comparison ignores case, as class names do.
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  return lstrcmpiW(name, className) == 0;
}

bool IsButton(HWND window) { return HasClass(window, WC_BUTTONW); }

bool IsPushButton(HWND window) {
  if (!IsButton(window)) return false;
  // Check boxes share the button class, and only the type bits tell them apart. Enter on a check
  // box therefore goes to the default button.
  const LONG_PTR type = GetWindowLongPtrW(window, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

bool WantsReturn(HWND window) {
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  return HasClass(window, WC_EDITW) && (style & ES_MULTILINE) && (style & ES_WANTRETURN);
}

bool Pressed(int key) { return (GetKeyState(key) & 0x8000) != 0; }

BOOL CALLBACK UpdateChildUiState(HWND child, LPARAM change) {
  SendMessageW(child, WM_UPDATEUISTATE, static_cast<WPARAM>(change), 0);
  return TRUE;
}

}  // namespace

void TForm::SetFocusRectangleHidden(bool hidden) {
  // To the form and each control: Wine does not pass the change on to the
  // children of a window.
  const WPARAM change = MAKEWPARAM(hidden ? UIS_SET : UIS_CLEAR, UISF_HIDEFOCUS);
  SendMessageW(handle_, WM_UPDATEUISTATE, change, 0);
  EnumChildWindows(handle_, UpdateChildUiState, static_cast<LPARAM>(change));
}

std::vector<HWND> TForm::TabStops() const {
  std::vector<HWND> stops;
  CollectTabStops(handle_, stops);
  return stops;
}

void TForm::FocusNextControl(bool forward) {
  const std::vector<HWND> stops = TabStops();
  if (stops.empty()) return;
  const auto focused = std::find(stops.begin(), stops.end(), GetFocus());
  size_t next;
  // With the focus on none of the stops, going forward starts at the first and going back at the
  // last.
  if (focused == stops.end()) {
    next = forward ? 0 : stops.size() - 1;
  } else {
    const size_t index = static_cast<size_t>(focused - stops.begin());
    // Adding the size before subtracting 1 keeps the unsigned index from dropping below zero: with
    // 4 stops, going back from index 0 gives (0 + 4 - 1) % 4 = 3.
    next = forward ? (index + 1) % stops.size() : (index + stops.size() - 1) % stops.size();
  }
  SetFocus(stops[next]);
}

bool TForm::HandleKey(const MSG& message) {
  if (message.message != WM_KEYDOWN) return false;
  // The keyboard is in use: from now on the focus rectangle shows.
  if (SendMessageW(handle_, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) SetFocusRectangleHidden(false);
  const HWND focus = GetFocus();
  switch (message.wParam) {
    case VK_TAB:
      // Tab with Ctrl or Alt is not a move between controls and is left to others.
      if (Pressed(VK_CONTROL) || Pressed(VK_MENU)) return false;
      FocusNextControl(!Pressed(VK_SHIFT));
      return true;
    case VK_RIGHT:
    case VK_DOWN:
    case VK_LEFT:
    case VK_UP:
      // Elsewhere, as in a text box, the arrows belong to the control and move its caret.
      if (!focus || !IsButton(focus)) return false;
      FocusNextControl(message.wParam == VK_RIGHT || message.wParam == VK_DOWN);
      return true;
    case VK_RETURN:
      if (focus && WantsReturn(focus)) return false;
      if (focus && IsPushButton(focus)) {
        SendMessageW(focus, BM_CLICK, 0, 0);
      } else if (defaultButton_) {
        defaultButton_->Click();
      }
      return true;
    case VK_ESCAPE:
      return true;
    default:
      return false;
  }
}

void TForm::SetFontSize(int points) {
  // The old fonts are deleted only after every control has been given the new ones, because
  // WM_SETFONT hands over a handle and not a copy. Calling this with the present size rebuilds the
  // fonts for a changed pixelsPerInch_.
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
  // Only the client area is scaled, and the frame is added afterwards unscaled: a client width of
  // 400 by 120 / 96 becomes 500 plus the borders.
  const RECT outer = OuterRect(MultiplyDivide(client.right, m, d), MultiplyDivide(client.bottom, m, d));
  SetWindowPos(handle_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ScaleChildren(m, d);
}

void TForm::ScaleForScreen() {
  // The monitor's density, where it is not the one the system reports.
  if (const int pixelsPerInch = WindowPixelsPerInch(handle_); pixelsPerInch != pixelsPerInch_) {
    pixelsPerInch_ = pixelsPerInch;
    // The size in points stays, but the fonts must be rebuilt before LayOutForDensity, which may
    // measure font_ to find the scale.
    SetFontSize(fontSize_);
  }
  LayOutForDensity();
  if (position_ == TPosition::DesktopCenter) CenterOnDesktop();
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
      // Until loading ends, and while ChangeDensity resizes the window, loaded_ is false and the
      // form gets no resize event.
      if (loaded_ && wParam != SIZE_MINIMIZED) Application.Dispatch([this] { FormResize(); });
      break;
    case WM_CLOSE:
      Application.Dispatch([this] { FormClose(); });
      // Returning here keeps the default handling from destroying the window; FormClose decides
      // what closing means.
      return 0;
    case WM_SHOWWINDOW:
      // As on Windows for a program started with the mouse: the focus
      // rectangle is hidden until the keyboard is used (HandleKey). Set when
      // first shown, so that every control has been created.
      if (wParam && !shownOnce_) {
        shownOnce_ = true;
        SetFocusRectangleHidden(true);
      }
      break;
    case WM_ACTIVATE:
      // The focus leaves with the form and comes back to the same control.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(handle_, focus)) lastFocus_ = focus;
      } else if (!HIWORD(wParam)) {
        // The remembered control may have been destroyed meanwhile, or none was remembered yet;
        // the first tab stop then takes its place.
        if (!lastFocus_ || !IsWindow(lastFocus_)) {
          const std::vector<HWND> stops = TabStops();
          lastFocus_ = stops.empty() ? nullptr : stops.front();
        }
        if (lastFocus_) SetFocus(lastFocus_);
      }
      // The default handling would put the focus on the form itself, so it is not reached.
      return 0;
    case WM_DROPFILES: {
      HDROP drop = reinterpret_cast<HDROP>(wParam);
      std::vector<std::wstring> paths;
      const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        // The first call returns the length without the terminator, hence the 1 added for it; the
        // second returns the characters copied, and resize drops the terminator again. A path of
        // 10 characters is read into 11 and cut back to 10.
        std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        path.resize(DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
        paths.push_back(path);
      }
      DragFinish(drop);
      // The paths are already copies, so the drop handle can be released before the event. The
      // event receives the local vector by reference and must not keep that reference.
      Application.Dispatch([this, &paths] { FormDropFiles(paths); });
      return 0;
    }
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(font_);
    case WM_DPICHANGED:
      // Before then, loading takes the window's density itself.
      if (!loaded_) break;
      ChangeDensity(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case DM_GETDEFID:
      if (defaultButton_) return MAKELRESULT(defaultButton_->Id(), DC_HASDEFID);
      return 0;
  }
  return TWinContainer::WndProc(message, wParam, lParam);
}

}  // namespace kvfs::win32
