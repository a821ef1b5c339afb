#pragma once

#include <windows.h>

#include <algorithm>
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

class TWinContainer;
class TPanel;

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

// A child window of one of the system's classes, placed in a container.
class TControl : public TWindow {
 public:
  TBounds Bounds() const { return bounds_; }
  void SetBounds(const TBounds& bounds);
  void SetFont(HFONT font);
  // The width the control needs to show its caption whole in its font; 0
  // for a control without one.
  virtual int CaptionWidth() const { return 0; }

 protected:
  // The width of the control's text in its font, on one line.
  int TextWidth() const;
  void CreateChild(TWinContainer& parent, const wchar_t* className, const std::wstring& text, DWORD style,
                   DWORD exStyle, const TBounds& bounds);

  TBounds bounds_;
};

// A window of our own class whose procedure reflects its children's
// notifications back to them: the forms and the panel.
class TWinContainer : public TWindow {
 public:
  const std::vector<TControl*>& Controls() const { return controls_; }
  void AddControl(TControl* control) { controls_.push_back(control); }
  const std::vector<TPanel*>& Panels() const { return panels_; }
  void AddPanel(TPanel* panel) { panels_.push_back(panel); }
  // Moves and sizes every control and panel inside by M / D, at any depth.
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
  std::vector<TPanel*> panels_;
  int nextId_ = 100;  // clear of IDOK and IDCANCEL, which the dialog manager sends
};

using TNotifyEvent = std::function<void()>;

class TButton : public TControl {
 public:
  void Create(TWinContainer& parent, const TBounds& bounds, const std::wstring& caption, bool isDefault = false);
  void Click();  // as the user would: BM_CLICK
  void Command(WORD code) override;
  int Id() const { return GetDlgCtrlID(handle_); }
  int CaptionWidth() const override;
  TNotifyEvent OnClick;
};

class TCheckBox : public TControl {
 public:
  void Create(TWinContainer& parent, const TBounds& bounds, const std::wstring& caption);
  bool Checked() const;
  void SetChecked(bool checked);
  int CaptionWidth() const override;
};

// Multi-line text box with a vertical scroll bar, wrapped lines and no
// limit on the amount of text beyond memory.
class TMemo : public TControl {
 public:
  void Create(TWinContainer& parent, const TBounds& bounds);
  void Clear();
  // Adds a line after the last one, which stays whatever it holds. Lines
  // that come within WaitMilliseconds of the last append wait and go in
  // together: each append costs the edit control several milliseconds
  // whatever its length (under Wine 10 to 25, more on a busy one), so a run
  // of many small entries would otherwise spend most of its time in the
  // log. Whoever adds lines also calls FlushIfDue while it processes
  // messages, so none waits for long.
  void AddLine(const std::wstring& line);
  // Appends the lines still waiting.
  void Flush() const;
  // Appends the lines still waiting once WaitMilliseconds have passed
  // since the last append.
  void FlushIfDue() const;
  // kAppendCostFactor times as long as the last append took, at least
  // kBatchMilliseconds and at most kLongestWaitMilliseconds: each append
  // costs the control its share of a run's time however slow it is, and
  // the log still moves every second. The bound matters because an append
  // costs more the more lines it carries (under Wine some 0.05 to 0.1 ms a
  // line besides 10 to 25 ms for the append): unbounded, a wait that grows
  // with the last append lets more lines gather for the next, which takes
  // longer still.
  DWORD WaitMilliseconds() const {
    return std::clamp(kAppendCostFactor * lastAppendCost_, kBatchMilliseconds, kLongestWaitMilliseconds);
  }
  // The lines as separated by CR LF (wrapping does not split them); a
  // break at the very end opens no further line.
  std::vector<std::wstring> Lines() const;

  static constexpr DWORD kBatchMilliseconds = 250;
  static constexpr DWORD kAppendCostFactor = 40;
  static constexpr DWORD kLongestWaitMilliseconds = 1000;

 private:
  // Waiting lines are not yet shown, but they are the memo's lines already:
  // reading the lines appends them first.
  mutable std::wstring pending_;
  mutable DWORD lastAppend_ = 0;
  mutable DWORD lastAppendCost_ = 0;
  mutable bool appendedOnce_ = false;
};

// A progress bar whose range and position are kept here and reach the
// control only at Flush: a run changes them for every entry, and the
// control repaints at once on every change (under Wine a round trip to the
// server or two each time). They behave as the control's own: a position
// stays within the range, and a step past the maximum wraps around.
class TProgressBar : public TControl {
 public:
  void Create(TWinContainer& parent, const TBounds& bounds);
  int Min() const { return min_; }
  int Max() const { return max_; }
  // The range becomes Min() to `maximum`.
  void SetMax(int maximum);
  int Position() const { return position_; }
  void SetPosition(int position);
  int Step() const { return step_; }
  void StepIt();
  // Gives the control the range and position set since the last Flush.
  void Flush();
  // The same, but only when the filled part of the bar would change by a
  // pixel or more; whether it did.
  bool FlushIfVisible();

 private:
  void KeepPositionInRange();

  int step_ = 1;
  int min_ = 0;
  int max_ = 100;
  int position_ = 0;
  // What the control holds.
  int shownMax_ = 100;
  int shownPosition_ = 0;
};

class TLabel : public TControl {
 public:
  void Create(TWinContainer& parent, const TBounds& bounds, const std::wstring& caption, bool wordWrap = false);
  // A link look: blue, underlined, hand cursor, and clicks reported.
  void SetLink(HFONT underlinedFont);
  bool IsLink() const { return link_; }
  void Command(WORD code) override;
  HBRUSH ControlColor(HDC dc) override;
  HCURSOR Cursor() const override;
  // A word-wrapping label needs no more width while its wrapped lines fit
  // its height.
  int CaptionWidth() const override;
  TNotifyEvent OnClick;

 private:
  bool link_ = false;
  bool wordWrap_ = false;
};

// A static icon stretched to its frame.
class TImage : public TControl {
 public:
  void Create(TWinContainer& parent, const TBounds& bounds, HICON icon);
};

// A container drawn with a raised inner and a lowered outer bevel in the
// colour of button faces.
class TPanel : public TWinContainer {
 public:
  void Create(TWinContainer& parent, const TBounds& bounds);
  TBounds Bounds() const { return bounds_; }
  void SetBounds(const TBounds& bounds);
  LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  TBounds bounds_;
  HFONT font_ = nullptr;
};

// Rounds M * value / D to the nearest integer, halves away from zero; the
// product is formed at 64 bits.
int MultiplyDivide(int value, int m, int d);
// Scales the edges of `bounds` by M / D, so controls that touch stay touching.
TBounds ScaleBounds(const TBounds& bounds, int m, int d);

}  // namespace kvfs::win32
