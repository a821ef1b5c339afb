#include "ui/about.h"

#include "app/Version.h"
#include "archive/format/Cp1251.h"
#include "ui/win32/Application.h"
#include "ui/win32/Desktop.h"
#include "ui/win32/Text.h"

#ifndef KVFS_CONTACT_ADDRESS
#error "KVFS_CONTACT_ADDRESS comes from the build"
#endif

namespace kvfs {

using win32::Application;

TfrmAbout* frmAbout = nullptr;

std::string ContactAddress() { return KVFS_CONTACT_ADDRESS; }

namespace {

// A window text as the 8-bit text the link is made of.
std::string Cp1251Text(const win32::TWindow& window) { return Cp1251FromUtf8(win32::Utf8(window.Text())); }

// The link is 8-bit text in code page 1251; the shell gets it through the
// wide API, so its subject arrives intact whatever the system's code page.
void OpenLink(HWND owner, const std::string& link) {
  const std::optional<NativeString> wide = NativeFromCp1251(link);
  win32::CurrentDesktop().ShellOpen(owner, wide.value_or(win32::Wide(link)), SW_SHOW);
}

}  // namespace

TfrmAbout::TfrmAbout(HWND owner) {
  CreateForm({L"TfrmAbout", L"О программе", 341, 153, false, win32::TPosition::Designed, 394, 144}, owner);
  const std::wstring address = win32::Wide(ContactAddress());
  // Created in tab order: the panel with its contents, then the button.
  Panel1.Create(*this, {8, 8, 329, 113});
  ProgramIcon.Create(Panel1, {8, 8, 33, 33}, Application.Icon());
  ProductName.Create(Panel1, {56, 8, 158, 13}, L"" KVFS_PRODUCT_NAME);
  Version.Create(Panel1, {56, 24, 43, 13}, L"Версия: ");
  ver.Create(Panel1, {98, 24, 33, 13}, win32::Wide(KVFS_VERSION_TEXT));
  Credit.Create(Panel1, {8, 48, 187, 13}, L"Автор: команда kvfs");
  Comments.Create(Panel1, {8, 64, 120, 13}, L"mail to: " + address, true);
  Comments.SetLink(UnderlinedFont());
  Label1.Create(Panel1, {8, 88, 209, 13}, L"Если есть предложения о работе пишите");
  Label3.Create(Panel1, {224, 88, 84, 13}, address);
  Label3.SetLink(UnderlinedFont());
  OKButton.Create(*this, {8, 124, 329, 25}, L"OK", true);
  SetDefaultButton(&OKButton);

  OKButton.OnClick = [this] { OKButtonClick(); };
  Comments.OnClick = [this] { CommentsClick(); };
  Label3.OnClick = [this] { Label3Click(); };
  ScaleForScreen();
  SetLoaded();
}

void TfrmAbout::OKButtonClick() { Hide(); }

std::string TfrmAbout::CommentsLink() const {
  return "mailto:" + Cp1251FromUtf8(ContactAddress()) + "?subject=\"" + Cp1251Text(ProductName) + " " + Cp1251Text(ver) + "\"";
}

std::string TfrmAbout::Label3Link() const {
  return "mailto:" + Cp1251FromUtf8(ContactAddress()) + "?subject=\"" + Cp1251FromUtf8("Работа") + "\"";
}

void TfrmAbout::CommentsClick() { OpenLink(Handle(), CommentsLink()); }

void TfrmAbout::Label3Click() { OpenLink(Handle(), Label3Link()); }

}  // namespace kvfs
