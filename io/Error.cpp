#include "io/Error.h"

namespace kvfs {

std::string Error::IoErrorText(int systemCode) {
  switch (systemCode) {
    case code::kFileNotFound: return "File not found";
    case code::kPathNotFound: return "Invalid filename";
    case code::kTooManyOpenFiles: return "Too many open files";
    case code::kAccessDenied: return "File access denied";
    default: return "I/O error " + std::to_string(systemCode);
  }
}

std::string ErrorBoxText(const std::string& text) {
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
    return text + ".";
  }
  return text;
}

}  // namespace kvfs
