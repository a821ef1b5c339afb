#pragma once

#include <utility>
#include <vector>

#include "ui/win32/Controls.h"

namespace kvfs::win32 {

// Where a form is placed when it is created.
enum class TPosition { Designed, DesktopCenter };

struct TFormStyle {
  const wchar_t* className;  // window class, named after the form's class
  std::wstring caption;
  int clientWidth;
  int clientHeight;
  bool maximizeBox;
  TPosition position;
  int left = 0;  // the designed screen position, for TPosition::Designed
  int top = 0;
};

// A top-level window with a single, fixed-size border, the system menu and
// the minimise button, in the colour of button faces, and one font ("MS Sans
// Serif", 8 points, Cyrillic) that every control uses.
class TForm : public TWinContainer {
 public:
  ~TForm() override;

  void CreateForm(const TFormStyle& style, HWND owner);
  // The form of ours that a window belongs to (itself or a child at any
  // depth), or nullptr for any other window.
  static TForm* OfWindow(HWND window);
  HFONT Font() const { return font_; }
  int FontSize() const { return fontSize_; }  // points
  void SetFontSize(int points);
  // A handle to the same font, underlined, following its size.
  HFONT UnderlinedFont() const { return underlinedFont_; }

  void Show();
  void Hide();
  // The whole window, frame included.
  RECT WindowRect() const;

  void SetDefaultButton(TButton* button) { defaultButton_ = button; }

  // The keyboard of a desktop form: Tab and Shift+Tab, and the arrow keys on
  // a button or check box, move through the tab stops and around; Enter
  // presses the focused push button, or else the default button (the log
  // keeps Enter for a new line); Escape does nothing. True when the key was
  // used up here and goes no further.
  bool HandleKey(const MSG& message);
  // The controls that take the focus by Tab, in tab order (creation order).
  std::vector<HWND> TabStops() const;
  // Moves the focus to the next tab stop after the focused one, or before
  // it, and around; the text of a box entered so keeps its caret and
  // selection.
  void FocusNextControl(bool forward);

  // The layout was drawn at 96 pixels per inch for a text height of 13:
  // on another screen, or with a font of another height, the client area
  // and every control are scaled once, as the form is loaded; then a
  // control too narrow for its caption is widened to it (FitCaptions).
  // A form centred on the desktop is centred again with its final size.
  void ScaleForScreen();
  // The density the form is laid out for: its monitor's as it is loaded,
  // then the new one's whenever Windows moves it to a monitor of another
  // density or the density changes (WM_DPICHANGED).
  int PixelsPerInch() const { return pixelsPerInch_; }
  void CenterOnDesktop();
  // Files dropped from the file manager reach FormDropFiles.
  void AcceptDroppedFiles();
  // The client area and every control by M / D; the font keeps its size.
  void ScaleLayout(int m, int d);

  LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  // The form's own events, run through Application.Dispatch.
  virtual void FormResize() {}
  // The close box: the main form ends the program, others hide.
  virtual void FormClose();
  // Full paths of files dropped on the form, in the order the shell gives.
  virtual void FormDropFiles(const std::vector<std::wstring>& /*paths*/) {}
  // Every control and the font by M / D; the client area is left to the system.
  void ScaleControls(int m, int d);
  // After WM_DPICHANGED: the form was laid out afresh for the new density,
  // to an outer width of `laidOutWidth`, and then took the rectangle that
  // Windows suggested.
  virtual void FormDensityChanged(int /*laidOutWidth*/) {}
  bool Loaded() const { return loaded_; }
  void SetLoaded() { loaded_ = true; }

 private:
  void CreateFonts();
  void SetFocusRectangleHidden(bool hidden);
  // The window's rectangle around a client area of that size, at 0, 0.
  RECT OuterRect(int clientWidth, int clientHeight) const;
  // The load-time rules at pixelsPerInch_ (Dpi.cpp): the layout as
  // designed, which is remembered for later changes of density, scaled by
  // DensityScale (M / D), then captions widened.
  void LayOutForDensity();
  std::pair<int, int> DensityScale() const;
  void RememberDesignedLayout();
  // The font and every control as designed; the window keeps its size.
  void RestoreDesignedLayout();
  void ChangeDensity(int pixelsPerInch, const RECT& suggested);

  HFONT font_ = nullptr;
  HFONT underlinedFont_ = nullptr;
  int fontSize_ = 8;
  int pixelsPerInch_ = 96;
  struct DesignedLayout {
    SIZE client{};
    int fontSize = 0;
    std::vector<std::pair<TControl*, TBounds>> controls;  // at any depth
  } designed_;
  TButton* defaultButton_ = nullptr;
  TPosition position_ = TPosition::Designed;
  HWND lastFocus_ = nullptr;
  bool loaded_ = false;
  bool shownOnce_ = false;
};

// The height in pixels of a font's text (tmHeight), as the layout expects 13.
int TextHeight(HFONT font);
// The screen's density as the system reports it to the program (the
// primary monitor's at sign-in), and a window's own (its monitor's, where
// Windows tells it: 10 1607 and later; the screen's elsewhere).
int ScreenPixelsPerInch();
int WindowPixelsPerInch(HWND window);

}  // namespace kvfs::win32
