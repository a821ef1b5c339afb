#pragma once

#include <stdexcept>
#include <string>

namespace kvfs {

// The one failure type of the program. An I/O failure carries the Windows
// system error code (the POSIX layer maps errno onto those codes) and the
// run time's English text for it; other failures carry code 0 and their own
// text. A failure may also name the path it concerns, apart from its text:
// a front end that writes many files shows the path, one that shows the
// run time's texts alone leaves it out. Front ends turn it into words
// through ErrorBoxText.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text, int systemCode = 0)
      : std::runtime_error(text), systemCode_(systemCode) {}

  static Error Io(int systemCode) { return Error(IoErrorText(systemCode), systemCode); }

  int SystemCode() const { return systemCode_; }

  // The same failure, concerning `path` (UTF-8); what() stays the text alone.
  Error WithPath(std::string path) const {
    Error named = *this;
    named.path_ = std::move(path);
    return named;
  }
  // Empty when the failure names no path.
  const std::string& Path() const { return path_; }
  // What the user reads of it, in every front end: the path it concerns,
  // when it names one, before its text.
  std::string Text() const { return path_.empty() ? what() : path_ + ": " + what(); }

  // The words of any failure that leaves a command, for every front end:
  // an Error's text after the path it concerns, the run time's "Out of
  // memory" for memory that ran out, any other exception's own text.
  static std::string TextOf(const std::exception& failure);

  // "File not found" (2), "Invalid filename" (3), "Too many open files" (4),
  // "File access denied" (5), "I/O error N" for any other code.
  static std::string IoErrorText(int systemCode);

 private:
  int systemCode_;
  std::string path_;
};

// The text of the error box: a "." is added when the text is not empty and
// its last byte sorts after "." as an unsigned byte, so "File access denied"
// and a text ending in Cyrillic (UTF-8 bytes above 0x7F) both get one.
std::string ErrorBoxText(const std::string& text);

// Windows system error codes that the file layers produce.
namespace code {
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kNotEnoughMemory = 8;
constexpr int kNotSameDevice = 17;
constexpr int kWriteProtect = 19;
constexpr int kGeneralFailure = 31;
constexpr int kSharingViolation = 32;
constexpr int kFileExists = 80;
constexpr int kInvalidParameter = 87;
constexpr int kDiskFull = 112;
constexpr int kInvalidName = 123;
constexpr int kNegativeSeek = 131;
constexpr int kDirNotEmpty = 145;
constexpr int kBusy = 170;
constexpr int kAlreadyExists = 183;
constexpr int kFilenameTooLong = 206;
constexpr int kIoDevice = 1117;
constexpr int kCantResolveFilename = 1921;
}  // namespace code

}  // namespace kvfs
