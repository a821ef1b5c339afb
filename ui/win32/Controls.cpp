/*
 * Wraps the system's button, check box, edit, progress bar, static and panel windows in classes
 * that share CreateChild. Clicks on buttons and labels arrive as notification codes in Command,
 * which runs OnClick through Application.Dispatch, so a failing handler ends in the error box. The
 * progress bar differs from the rest: its setters change only fields, and the control learns of
 * them in Flush or FlushIfVisible.
 */
#include "ui/win32/Controls.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdint>

#include "ui/win32/Application.h"

namespace kvfs::win32 {

// ---- TButton

void TButton::Create(TWinContainer& parent, const TBounds& bounds, const std::wstring& caption, bool isDefault) {
  CreateChild(parent, WC_BUTTONW, caption, WS_TABSTOP | (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), 0, bounds);
}

// BM_CLICK acts like a user's click, so the handler is reached through the parent's notification
// and has run when this returns.
void TButton::Click() { SendMessageW(handle_, BM_CLICK, 0, 0); }

// The text stays clear of the button's edges and its focus rectangle.
int TButton::CaptionWidth() const { return TextWidth() + 2 * (GetSystemMetrics(SM_CXEDGE) + 1); }

void TButton::Command(WORD code) {
  if (code == BN_CLICKED && OnClick) Application.Dispatch(OnClick);
}

// ---- TCheckBox

void TCheckBox::Create(TWinContainer& parent, const TBounds& bounds, const std::wstring& caption) {
  // The AUTO style lets the control toggle its own check mark, so no click handler is needed here.
  CreateChild(parent, WC_BUTTONW, caption, WS_TABSTOP | BS_AUTOCHECKBOX, 0, bounds);
}

bool TCheckBox::Checked() const { return SendMessageW(handle_, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void TCheckBox::SetChecked(bool checked) {
  SendMessageW(handle_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

// The box, the space after it and the text.
int TCheckBox::CaptionWidth() const { return GetSystemMetrics(SM_CXMENUCHECK) + 4 + TextWidth(); }

// ---- TMemo

void TMemo::Create(TWinContainer& parent, const TBounds& bounds) {
  // No ES_AUTOHSCROLL: lines wrap at the right edge.
  CreateChild(parent, WC_EDITW, L"",
              WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | ES_NOHIDESEL,
              WS_EX_CLIENTEDGE, bounds);
  // 0 lifts the limit of about 32 000 characters to the largest the control can hold.
  SendMessageW(handle_, EM_SETLIMITTEXT, 0, 0);
}

void TMemo::Clear() { SetWindowTextW(handle_, L""); }

void TMemo::AddLines(const std::wstring& lines) {
  // Every added line ends with a line break, so the caret waits on an empty
  // last line. When that line holds something (typed by the user), it keeps
  // it and the new lines go after it.
  const int end = GetWindowTextLengthW(handle_);
  const LRESULT lastLine = SendMessageW(handle_, EM_GETLINECOUNT, 0, 0) - 1;
  // EM_LINELENGTH takes a character index and not a line number, so the line's start is looked up
  // first.
  const LRESULT lastStart = SendMessageW(handle_, EM_LINEINDEX, static_cast<WPARAM>(lastLine), 0);
  const LRESULT lastLength = SendMessageW(handle_, EM_LINELENGTH, static_cast<WPARAM>(lastStart), 0);
  const std::wstring inserted = (lastLength == 0 ? L"" : L"\r\n") + lines;
  // Equal start and end make an empty selection after the last character; the replacement below
  // then inserts there and leaves a selection made by the user unharmed in the text.
  SendMessageW(handle_, EM_SETSEL, static_cast<WPARAM>(end), end);
  SendMessageW(handle_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(inserted.c_str()));
}

// Splits at CR LF and drops the empty piece after a final break: "a", break, "b", break gives two
// lines, while "a" and two breaks give "a" and an empty line. Text without a final break keeps its
// last piece.
std::vector<std::wstring> TMemo::Lines() const {
  std::vector<std::wstring> lines;
  const std::wstring text = Text();
  if (text.empty()) return lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(L"\r\n", start);
    if (end == std::wstring::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
    if (start == text.size()) return lines;
  }
}

// ---- TProgressBar

void TProgressBar::Create(TWinContainer& parent, const TBounds& bounds) {
  CreateChild(parent, PROGRESS_CLASSW, L"", 0, 0, bounds);
  SendMessageW(handle_, PBM_SETRANGE32, static_cast<WPARAM>(min_), max_);
  SendMessageW(handle_, PBM_SETPOS, static_cast<WPARAM>(position_), 0);
  SendMessageW(handle_, PBM_SETSTEP, static_cast<WPARAM>(step_), 0);
}

void TProgressBar::SetMax(int maximum) {
  max_ = maximum;
  KeepPositionInRange();
}

void TProgressBar::SetPosition(int position) {
  position_ = position;
  KeepPositionInRange();
}

void TProgressBar::StepIt() {
  // An empty range does not move; past either end the position wraps.
  if (min_ == max_) return;
  // 64 bits, since the position plus the step, or the span itself, may not fit an int.
  const int64_t span = static_cast<int64_t>(max_) - min_;
  int64_t position = static_cast<int64_t>(position_) + step_;
  // In a range of 0 to 100, position 95 and step 10 give 105, which wraps to 5.
  if (position > max_) position = (position - min_) % span + min_;
  // The remainder keeps the sign of a negative distance, so it is added to the maximum: -5 in 0 to
  // 100 becomes 95.
  if (position < min_) position = (position - min_) % span + max_;
  position_ = static_cast<int>(position);
}

// std::clamp needs its lower bound not above the upper one; a maximum below min_ therefore puts
// the position at min_.
void TProgressBar::KeepPositionInRange() { position_ = std::clamp(position_, min_, std::max(min_, max_)); }

bool TProgressBar::FlushIfVisible() {
  // The filled part in whole pixels. At width 457 and range 0 to 1000, positions 500 and 501 both
  // give 228 and need no redraw, while 502 gives 229. The product is taken in 64 bits because it
  // can exceed an int.
  const auto filled = [this](int position, int maximum) {
    return maximum > min_ ? (static_cast<int64_t>(position) - min_) * bounds_.Width / (static_cast<int64_t>(maximum) - min_)
                          : 0;
  };
  if (max_ == shownMax_ && filled(position_, max_) == filled(shownPosition_, shownMax_)) return false;
  Flush();
  return true;
}

void TProgressBar::Flush() {
  // The range goes first: the control limits a position to the range it has, so a position beyond
  // the old maximum would be cut off.
  if (max_ != shownMax_) {
    SendMessageW(handle_, PBM_SETRANGE32, static_cast<WPARAM>(min_), max_);
    shownMax_ = max_;
  }
  if (position_ != shownPosition_) {
    SendMessageW(handle_, PBM_SETPOS, static_cast<WPARAM>(position_), 0);
    shownPosition_ = position_;
  }
}

// ---- TLabel

void TLabel::Create(TWinContainer& parent, const TBounds& bounds, const std::wstring& caption, bool wordWrap) {
  wordWrap_ = wordWrap;
  CreateChild(parent, WC_STATICW, caption, (wordWrap ? SS_LEFT : SS_LEFTNOWORDWRAP) | SS_NOPREFIX, 0, bounds);
}

void TLabel::SetLink(HFONT underlinedFont) {
  link_ = true;
  // Without SS_NOTIFY a static control sends no STN_CLICKED, and Command would never see the
  // click.
  SetWindowLongPtrW(handle_, GWL_STYLE, GetWindowLongPtrW(handle_, GWL_STYLE) | SS_NOTIFY);
  SetFont(underlinedFont);
}

void TLabel::Command(WORD code) {
  if (code == STN_CLICKED && OnClick) Application.Dispatch(OnClick);
}

HBRUSH TLabel::ControlColor(HDC dc) {
  SetTextColor(dc, link_ ? RGB(0, 0, 255) : GetSysColor(COLOR_BTNTEXT));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  // A system brush, which the system owns; nobody may delete it.
  return GetSysColorBrush(COLOR_BTNFACE);
}

HCURSOR TLabel::Cursor() const { return link_ ? LoadCursorW(nullptr, IDC_HAND) : nullptr; }

// A caption that wraps within the label's height asks for no extra width, hence 0; any other needs
// its full width on one line.
int TLabel::CaptionWidth() const {
  if (wordWrap_ && TextExtent(bounds_.Width).cy <= bounds_.Height) return 0;
  return TextWidth();
}

// ---- TImage

void TImage::Create(TWinContainer& parent, const TBounds& bounds, HICON icon) {
  CreateChild(parent, WC_STATICW, L"", SS_ICON | SS_REALSIZECONTROL, 0, bounds);
  SendMessageW(handle_, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
  // STM_SETICON may size the control to the icon; the frame stays as designed.
  SetBounds(bounds);
}

// ---- TPanel

void TPanel::Create(TWinContainer& parent, const TBounds& bounds) {
  RegisterClass(L"TPanel", nullptr);
  CreateChild(parent, L"TPanel", L"", WS_CLIPSIBLINGS, 0, bounds, static_cast<TWinContainer*>(this));
}

LRESULT TPanel::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint also validates the window; without it the system would keep sending WM_PAINT.
      HDC dc = BeginPaint(handle_, &paint);
      RECT rect;
      GetClientRect(handle_, &rect);
      FillRect(dc, &rect, GetSysColorBrush(COLOR_BTNFACE));
      DrawEdge(dc, &rect, BDR_SUNKENOUTER | BDR_RAISEDINNER, BF_RECT);
      EndPaint(handle_, &paint);
      return 0;
    }
    case WM_SETFONT:
      // The default window procedure stores no font, so the panel remembers the handle itself to
      // answer WM_GETFONT. It draws no text and needs no repaint.
      font_ = reinterpret_cast<HFONT>(wParam);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(font_);
  }
  return TWinContainer::WndProc(message, wParam, lParam);
}

}  // namespace kvfs::win32
