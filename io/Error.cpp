/*
 * Turns failures into the words a user reads, starting from an exception, a system code or a
 * finished text.
 */
#include "io/Error.h"

#include <new>

namespace kvfs {

std::string Error::TextOf(const std::exception& failure) {
  // Tested before the fallback to what(), which would lose the path.
  if (const auto* error = dynamic_cast<const Error*>(&failure)) return error->Text();
  if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) return "Out of memory";
  return failure.what();
}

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
  // Without the casts, a signed char holding 0xD0 would compare as negative and get no period. A
  // final ")" (0x29) sorts below "." (0x2E) and stays bare.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
    return text + ".";
  }
  return text;
}

}  // namespace kvfs
