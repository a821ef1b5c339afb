#pragma once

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

  // The layout was drawn at 96 pixels per inch for a text height of 13:
  // on another screen, or with a font of another height, the client area
  // and every control are scaled once, as the form is loaded.
  void ScaleForScreen();
  // The client area and every control by M / D; the font keeps its size.
  void ScaleLayout(int m, int d);

  LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  // The form's own events, run through Application.Dispatch.
  virtual void FormResize() {}
  // The close box: the main form ends the program, others hide.
  virtual void FormClose();
  // Every control and the font by M / D; the client area is left to the system.
  void ScaleControls(int m, int d);
  bool Loaded() const { return loaded_; }
  void SetLoaded() { loaded_ = true; }

 private:
  void CreateFonts();

  HFONT font_ = nullptr;
  HFONT underlinedFont_ = nullptr;
  int fontSize_ = 8;
  TButton* defaultButton_ = nullptr;
  HWND lastFocus_ = nullptr;
  bool loaded_ = false;
};

// The height in pixels of a font's text (tmHeight), as the layout expects 13.
int TextHeight(HFONT font);

}  // namespace kvfs::win32
