#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace kvfs::win32 {

// Position and size in pixels, in the client area of the parent.
struct TBounds {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool operator==(const TBounds&) const = default;
};

using TNotifyEvent = std::function<void()>;

class TWinContainer;

// Anything that owns a window handle. The object is stored in the window's
// GWLP_USERDATA, so a handle leads back to its object.
class TWindow {
 public:
  TWindow() = default;
  TWindow(const TWindow&) = delete;
  TWindow& operator=(const TWindow&) = delete;
  virtual ~TWindow();

  HWND Handle() const { return handle_; }
  std::wstring Text() const;
  void SetText(const std::wstring& text);
  bool Visible() const;

  static TWindow* FromHandle(HWND handle);

  // Reflected WM_COMMAND (BN_CLICKED, STN_CLICKED...) from the parent.
  virtual void Command(WORD /*code*/) {}
  // Reflected WM_CTLCOLOR*: a brush, or nullptr for the default colours.
  virtual HBRUSH ControlColor(HDC /*dc*/) { return nullptr; }
  // The cursor over this window, or nullptr for the class's own.
  virtual HCURSOR Cursor() const { return nullptr; }

 protected:
  void Attach(HWND handle);
  // The window procedure calls this at WM_NCDESTROY: the handle is gone.
  void Detach();
  friend LRESULT CALLBACK WindowProcedure(HWND, UINT, WPARAM, LPARAM);

  HWND handle_ = nullptr;
};

// A window placed in a container: a child window of one of the system's
// classes or of the layer's own, at bounds in its parent's client area.
class TControl : public TWindow {
 public:
  TBounds Bounds() const { return bounds_; }
  void SetBounds(const TBounds& bounds);
  void SetFont(HFONT font);
  // The width the control needs to show its caption whole in its font; 0
  // for a control without one.
  virtual int CaptionWidth() const { return 0; }

 protected:
  // The extent of the control's text drawn in its font within `width`
  // (0: on one line).
  SIZE TextExtent(int width) const;
  int TextWidth() const { return TextExtent(0).cx; }
  // Creates the window as a visible child of `parent`, with the parent's
  // font; `createParam` reaches WM_NCCREATE (the layer's own classes).
  void CreateChild(TWinContainer& parent, const wchar_t* className, const std::wstring& text, DWORD style,
                   DWORD exStyle, const TBounds& bounds, void* createParam = nullptr);

  TBounds bounds_;
};

// A window of our own class that holds controls, and whose procedure
// reflects their notifications back to them: the forms and the panel.
class TWinContainer : public TControl {
 public:
  const std::vector<TControl*>& Controls() const { return controls_; }
  void AddControl(TControl* control) { controls_.push_back(control); }
  // Moves and sizes every control inside by M / D, at any depth.
  void ScaleChildren(int m, int d);
  // Widens every control, at any depth, whose caption is wider than the
  // control; the controls after it on the same line move along with its
  // right edge, so the gap between them stays.
  void FitCaptions();
  int NextControlId() { return nextId_++; }

  // Handles one message; the default passes everything on to DefWindowProcW.
  virtual LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  // Registers `className` with the one window procedure of the layer (once).
  static void RegisterClass(const wchar_t* className, HICON icon);

 private:
  std::vector<TControl*> controls_;
  int nextId_ = 100;  // clear of IDOK and IDCANCEL, which the dialog manager sends
};

// The window procedure of the layer's own classes (RegisterClass).
LRESULT CALLBACK WindowProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);

// Rounds M * value / D to the nearest integer, halves away from zero; the
// product is formed at 64 bits.
int MultiplyDivide(int value, int m, int d);
// Scales the edges of `bounds` by M / D, so controls that touch stay touching.
TBounds ScaleBounds(const TBounds& bounds, int m, int d);

}  // namespace kvfs::win32
