#pragma once

#include <string>

#include "ui/win32/Form.h"

namespace kvfs {

// The contact address of the About window, set by the build (KVFS_CONTACT_ADDRESS).
std::string ContactAddress();

// The About window: product name, version, credit and two mail links. It
// is created hidden and only shown and hidden until the program ends.
class TfrmAbout : public win32::TForm {
 public:
  TfrmAbout(HWND owner);

  win32::TPanel Panel1;
  win32::TImage ProgramIcon;
  win32::TLabel ProductName;
  win32::TLabel Version;
  win32::TLabel ver;
  win32::TLabel Credit;
  win32::TLabel Comments;
  win32::TLabel Label1;
  win32::TLabel Label3;
  win32::TButton OKButton;

  void OKButtonClick();
  void CommentsClick();
  void Label3Click();

  // The links as the two clicks hand them to the shell, as CP1251 bytes.
  std::string CommentsLink() const;
  std::string Label3Link() const;
};

extern TfrmAbout* frmAbout;

}  // namespace kvfs
