/*
 * Ties C++ objects to Windows handles and routes messages between them. A container is bound while
 * its window is being created, so WindowProcedure can pass later messages to its WndProc, which
 * hands notifications from child controls back to the objects of those controls. CreateChild makes
 * a control, binds it and enters it in the parent's list; scaling and caption fitting walk that
 * list and descend into nested containers. Both work from the stored bounds, which SetBounds
 * changes together with the window.
 */
#include "ui/win32/Window.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "io/Error.h"
#include "ui/win32/Application.h"

namespace kvfs::win32 {

// ---- TWindow

TWindow::~TWindow() {
  if (handle_) {
    HWND handle = handle_;
    // Unbound first, so the messages that DestroyWindow sends no longer reach an object whose
    // derived parts are already destroyed. Detach clears handle_, hence the copy.
    Detach();
    DestroyWindow(handle);
  }
}

void TWindow::Attach(HWND handle) {
  handle_ = handle;
  SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

void TWindow::Detach() {
  if (handle_) SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
  handle_ = nullptr;
}

TWindow* TWindow::FromHandle(HWND handle) {
  return handle ? reinterpret_cast<TWindow*>(GetWindowLongPtrW(handle, GWLP_USERDATA)) : nullptr;
}

std::wstring TWindow::Text() const {
  const int length = GetWindowTextLengthW(handle_);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  // The buffer has room for the terminating null; the count actually copied, which can be less
  // than the announced length, sets the final size.
  text.resize(static_cast<size_t>(GetWindowTextW(handle_, text.data(), length + 1)));
  return text;
}

void TWindow::SetText(const std::wstring& text) { SetWindowTextW(handle_, text.c_str()); }

bool TWindow::Visible() const { return IsWindowVisible(handle_) != FALSE; }

// ---- TControl

void TControl::CreateChild(TWinContainer& parent, const wchar_t* className, const std::wstring& text, DWORD style,
                           DWORD exStyle, const TBounds& bounds, void* createParam) {
  bounds_ = bounds;
  HWND handle = CreateWindowExW(exStyle, className, text.c_str(), WS_CHILD | WS_VISIBLE | style, bounds.Left,
                                bounds.Top, bounds.Width, bounds.Height, parent.Handle(),
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(parent.NextControlId())),
                                GetModuleHandleW(nullptr), createParam);
  // A window of the layer's own class was already bound at WM_NCCREATE; for a system class this is
  // the first binding.
  Attach(handle);
  // The list holds a plain pointer and takes no ownership: the control must live as long as the
  // container uses the list.
  parent.AddControl(this);
  SetFont(reinterpret_cast<HFONT>(SendMessageW(parent.Handle(), WM_GETFONT, 0, 0)));
}

void TControl::SetBounds(const TBounds& bounds) {
  bounds_ = bounds;
  MoveWindow(handle_, bounds.Left, bounds.Top, bounds.Width, bounds.Height, TRUE);
}

void TControl::SetFont(HFONT font) { SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE); }

SIZE TControl::TextExtent(int width) const {
  const std::wstring text = Text();
  HDC dc = GetDC(handle_);
  // A fresh DC carries the system's default font, so the control's own is selected for measuring
  // and the previous one put back before the release.
  HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(handle_, WM_GETFONT, 0, 0)));
  RECT frame{0, 0, width, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &frame,
            DT_CALCRECT | DT_NOPREFIX | (width > 0 ? DT_WORDBREAK : DT_SINGLELINE));
  SelectObject(dc, previous);
  ReleaseDC(handle_, dc);
  return {frame.right, frame.bottom};
}

// ---- TWinContainer

// The one window procedure of the layer's own windows (forms and panels).
// It binds the object at WM_NCCREATE and lets no failure cross
// DispatchMessage: whatever leaves a handler ends in the error box.
LRESULT CALLBACK WindowProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<TWinContainer*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->Attach(handle);
  }
  auto* self = static_cast<TWinContainer*>(TWindow::FromHandle(handle));
  // Some messages arrive before WM_NCCREATE, and others after the object was detached; they get
  // the default handling.
  if (!self) return DefWindowProcW(handle, message, wParam, lParam);
  LRESULT result = 0;
  try {
    result = self->WndProc(message, wParam, lParam);
  } catch (const std::exception& failure) {
    Application.ShowException(Error::TextOf(failure));
  } catch (...) {
    Application.ShowException("Unexpected failure");
  }
  // Only after the handler, which still needs handle_. The destructor then finds no handle and
  // does not destroy the window again.
  if (message == WM_NCDESTROY) self->Detach();
  return result;
}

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
      // Commands without a control's handle, such as those from menus, end here too: an override
      // that wants them must take them before calling this.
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
          // TRUE ends the processing, so the child does not put its class cursor back.
          return TRUE;
        }
      }
      break;
  }
  return DefWindowProcW(handle_, message, wParam, lParam);
}

// ---- scaling

void TWinContainer::ScaleChildren(int m, int d) {
  for (TControl* control : controls_) {
    control->SetBounds(ScaleBounds(control->Bounds(), m, d));
    if (auto* container = dynamic_cast<TWinContainer*>(control)) container->ScaleChildren(m, d);
  }
}

void TWinContainer::FitCaptions() {
  // From left to right, so that a control moved along by one before it is
  // measured where it now stands.
  std::vector<TControl*> order = controls_;
  std::stable_sort(order.begin(), order.end(),
                   [](const TControl* a, const TControl* b) { return a->Bounds().Left < b->Bounds().Left; });
  for (TControl* control : order) {
    const TBounds bounds = control->Bounds();
    const int growth = control->CaptionWidth() - bounds.Width;
    // With a width of 50 and a caption of 62, growth is 12: a neighbour at 70 moves to 82.
    if (growth <= 0) continue;
    control->SetBounds({bounds.Left, bounds.Top, bounds.Width + growth, bounds.Height});
    for (TControl* other : controls_) {
      const TBounds next = other->Bounds();
      // The vertical ranges must overlap; controls that merely touch, one ending at 30 and the
      // other starting there, are on different lines.
      const bool sameLine = next.Top < bounds.Top + bounds.Height && bounds.Top < next.Top + next.Height;
      if (other != control && sameLine && next.Left > bounds.Left) {
        other->SetBounds({next.Left + growth, next.Top, next.Width, next.Height});
      }
    }
  }
  for (TControl* control : controls_) {
    if (auto* container = dynamic_cast<TWinContainer*>(control)) container->FitCaptions();
  }
}

int MultiplyDivide(int value, int m, int d) {
  const int64_t product = static_cast<int64_t>(value) * m;
  const int64_t divisor = d < 0 ? -static_cast<int64_t>(d) : d;
  const int64_t numerator = d < 0 ? -product : product;
  // Adds half the divisor before dividing, with both sides doubled to stay in whole numbers: -5 *
  // 1 / 2 gives (10 + 2) / 4 = 3, then -3. `d` must not be 0.
  const int64_t magnitude = ((numerator < 0 ? -numerator : numerator) * 2 + divisor) / (divisor * 2);
  return static_cast<int>(numerator < 0 ? -magnitude : magnitude);
}

TBounds ScaleBounds(const TBounds& bounds, int m, int d) {
  TBounds scaled;
  scaled.Left = MultiplyDivide(bounds.Left, m, d);
  scaled.Top = MultiplyDivide(bounds.Top, m, d);
  // The width follows from the scaled right edge: Left 3 and Width 3 by 3/2 give edges 5 and 9, so
  // Width 4, and a neighbour at 6 also lands on 9.
  scaled.Width = MultiplyDivide(bounds.Left + bounds.Width, m, d) - scaled.Left;
  scaled.Height = MultiplyDivide(bounds.Top + bounds.Height, m, d) - scaled.Top;
  return scaled;
}

}  // namespace kvfs::win32
