/*
 * Joins the fixed Russian wording with the two byte counts in decimal.
 */
#include "archive/Texts.h"

namespace kvfs::text {

std::string PresentBytesText(int64_t present, int64_t declared) {
  return kPresentInArchive + std::to_string(present) + kBytesOf + std::to_string(declared);
}

}  // namespace kvfs::text
