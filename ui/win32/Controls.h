#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ui/win32/Window.h"

namespace kvfs::win32 {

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
  // Adds `lines`, each ended by CR LF, after the last line, which stays
  // whatever it holds.
  void AddLines(const std::wstring& lines);
  // The lines as separated by CR LF (wrapping does not split them); a
  // break at the very end opens no further line.
  std::vector<std::wstring> Lines() const;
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
  LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  HFONT font_ = nullptr;
};

}  // namespace kvfs::win32
