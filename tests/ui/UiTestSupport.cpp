/*
 * Builds and tears down the program's two windows around each test, and supplies the helpers that
 * inspect windows and answer dialogs. The Application object is prepared once for the whole test
 * program, while the windows and the recording desktop are set up anew for each test. Tests run on
 * the thread that owns the windows, so posted messages take effect only when Pump or a modal loop
 * dispatches them. A modal dialog blocks that thread, so DialogDriver finds and answers it from a
 * second one.
 */
#include "tests/ui/UiTestSupport.h"

#include <commdlg.h>
#include <dlgs.h>

#include "ui/win32/Application.h"
#include "ui/win32/Text.h"

namespace kvfs::test {

using win32::Application;

namespace {

// The application as start-up prepares it, once for the test program.
class ApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Application.Initialize();
    Application.SetTitle(L"Распаковщик для Кестрав");
  }
};
// Registered during static initialisation, before the tests run; googletest owns the object and
// deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace

void WindowsTest::SetUp() {
  // The recording desktop goes in before the windows are made, so calls during their construction
  // are recorded too.
  win32::ReplaceDesktop(&desktop);
  main = std::make_unique<TfrmMain>();
  frmMain = main.get();
  Application.SetMainForm(main.get());
  about = std::make_unique<TfrmAbout>(main->Handle());
  frmAbout = about.get();
  WindowsMade();
  ShowWindow(main->Handle(), SW_SHOWNORMAL);
  Pump();
}

// Pending messages are handled while both windows still exist. The About window goes before the
// main window whose handle it was given, and the desktop is replaced last, before the fixture
// member it points to is destroyed.
void WindowsTest::TearDown() {
  Pump();
  about.reset();
  main.reset();
  frmAbout = nullptr;
  frmMain = nullptr;
  Application.SetMainForm(nullptr);
  win32::ReplaceDesktop(nullptr);
}

std::vector<std::string> WindowsTest::LogLines() const {
  std::vector<std::string> lines;
  for (const std::wstring& line : main->Log.Lines()) lines.push_back(win32::Utf8(line));
  return lines;
}

void Pump() { Application.ProcessMessages(); }

std::wstring ClassName(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

LONG_PTR Style(HWND window) { return GetWindowLongPtrW(window, GWL_STYLE); }

win32::TBounds ChildBounds(HWND child) {
  RECT rect;
  GetWindowRect(child, &rect);
  // Treats the rectangle as two points and maps both from the screen: a corner at 110,220 in a
  // client area starting at 100,200 becomes 10,20.
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  return children;
}

namespace {
struct DialogSearch {
  HWND except;
  HWND found = nullptr;
};
BOOL CALLBACK FindDialog(HWND window, LPARAM search) {
  auto* s = reinterpret_cast<DialogSearch*>(search);
  if (window != s->except && IsWindowVisible(window) && ClassName(window) == L"#32770") {
    s->found = window;
    // Ends the enumeration, so the first match is kept.
    return FALSE;
  }
  return TRUE;
}
}  // namespace

bool WaitUntil(const std::function<bool()>& ready) {
  // 6000 attempts with 10 ms between them make the minute; the time spent in `ready` comes on top.
  for (int attempt = 0; attempt < 6000; ++attempt) {
    if (ready()) return true;
    Sleep(10);
  }
  return false;
}

HWND WaitForDialog(DWORD thread, HWND except) {
  DialogSearch search{except};
  WaitUntil([&] {
    EnumThreadWindows(thread, FindDialog, reinterpret_cast<LPARAM>(&search));
    return search.found != nullptr;
  });
  return search.found;
}

HWND NameField(HWND dialog) {
  // The system's dialogs name the field cmb13 (a combo box) or edt1.
  if (HWND combo = GetDlgItem(dialog, cmb13)) {
    if (HWND edit = FindWindowExW(combo, nullptr, L"Edit", nullptr)) return edit;
    return combo;
  }
  return GetDlgItem(dialog, edt1);
}

void ConfirmName(HWND dialog, const std::wstring& name) {
  // Sent, so the name is in the field before OK is handled and `name` is no longer needed on
  // return. OK is only posted, so the caller does not wait for the dialog to act on it.
  SendMessageW(NameField(dialog), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
}

void Cancel(HWND dialog) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
}

DialogDriver::DialogDriver(std::function<void(HWND)> answer) {
  // Read before the helper starts: inside the lambda the call would give the helper's own id.
  const DWORD mainThread = GetCurrentThreadId();
  thread_ = std::thread([this, mainThread, answer] {
    HWND dialog = WaitForDialog(mainThread);
    found_ = dialog != nullptr;
    if (dialog) answer(dialog);
  });
}

DialogDriver::~DialogDriver() { Finish(); }

bool DialogDriver::Finish() {
  if (!finished_) {
    // Joining makes the helper's write to found_ safe to read. finished_ keeps a later call, such
    // as the destructor's, from joining again, which would throw.
    thread_.join();
    finished_ = true;
  }
  return found_;
}

}  // namespace kvfs::test
