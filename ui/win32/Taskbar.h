#pragma once

#include <windows.h>

#include "ui/win32/Controls.h"
#include "ui/win32/Desktop.h"

namespace kvfs::win32 {

// A window's progress bar, repeated on the window's taskbar button while
// runs go on, and the button in the error colour while a box of a run
// waits for the user. Everything goes through the current Desktop, and
// only once the taskbar has said that the button exists.
class TTaskbarProgress {
 public:
  // The window whose button shows `bar`. Lets the taskbar's message through
  // to a program that runs with more rights than the taskbar.
  void Attach(HWND window, const TProgressBar& bar);
  // The registered message with which the taskbar says that it has made the
  // window's button, again after the taskbar itself was restarted.
  static UINT ButtonCreatedMessage();
  // Whether `message` is that one (never WM_NULL, should registering fail).
  static bool IsButtonCreated(UINT message) { return message != 0 && message == ButtonCreatedMessage(); }
  // The taskbar made the button: it is shown the current state.
  void ButtonCreated();

  // A run starts, or ends. Runs may nest; the button shows progress until
  // the outermost one ends. A run that a failure ends leaves the button as
  // it is: the error box follows (BeginBox).
  void BeginRun();
  void EndRun(bool failed);
  // The bar changed: the button follows once the change is visible, that is
  // when the bar's percentage changes, so a run of many entries makes few
  // calls.
  void Follow();
  // A box is shown, or closed.
  void BeginBox();
  void EndBox();

 private:
  TaskbarState WantedState() const;
  // Brings the button to the wanted state, with the bar's value, or 0 for
  // a run that is only starting.
  void Show(bool fromZero = false);
  // The value `position` of the bar's maximum, unless the button shows the
  // same percentage already.
  void ShowValue(int position, bool always);

  HWND window_ = nullptr;
  const TProgressBar* bar_ = nullptr;
  bool ready_ = false;
  int runs_ = 0;
  int boxes_ = 0;
  // What the button shows; a new button shows no progress.
  TaskbarState shownState_ = TaskbarState::NoProgress;
  int shownPercent_ = -1;
};

}  // namespace kvfs::win32
