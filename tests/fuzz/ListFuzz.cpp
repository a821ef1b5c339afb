// Fuzzes the reading of an archive in memory, as `kvfs list` does it: the
// walk of the directory, the name checks and the JSON of the names.
//
// Beyond the sanitizers, it stops on:
//  - a read request larger than the archive (a buffer sized by a number read
//    from the archive rather than by what is there);
//  - a listing with more entries or blocks than the archive has room for;
//  - any exception, since reading never fails on a memory file.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "archive/format/Cp1251.h"
#include "archive/Listing.h"
#include "tests/support/MemoryFile.h"

namespace {

[[noreturn]] void Fail(const char* what, size_t value, size_t bound) {
  std::fprintf(stderr, "list fuzz: %s: %zu, bound %zu\n", what, value, bound);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvfs::test::MemoryFile file(std::string(reinterpret_cast<const char*>(data), size));
  kvfs::Listing listing = kvfs::ListArchive(file);

  // A name is at most 255 bytes by its length field; a block name is read
  // only when it fits in what is left; numbers are 4 bytes.
  size_t readBound = std::max<size_t>(size, 255);
  if (file.largestRead > readBound) Fail("read request", file.largestRead, readBound);

  // Every entry but a last one past the end starts inside the archive, and
  // each moves the position on by at least 9 bytes (length byte, 8 skipped).
  size_t entries = 0;
  for (const kvfs::ListedBlock& block : listing.blocks) entries += block.entries.size();
  if (entries > size / 9 + 2) Fail("entries listed", entries, size / 9 + 2);
  if (listing.blocks.size() > size + 1) Fail("blocks listed", listing.blocks.size(), size + 1);

  // The JSON of `kvfs list --json`: dumping throws on a name that did not
  // become valid UTF-8.
  nlohmann::ordered_json blocks = nlohmann::ordered_json::array();
  for (const kvfs::ListedBlock& block : listing.blocks) {
    nlohmann::ordered_json names = nlohmann::ordered_json::array();
    for (const kvfs::TKestravFile& entry : block.entries) names.push_back(kvfs::Utf8FromCp1251(entry.Name));
    blocks.push_back({{"name", kvfs::Utf8FromCp1251(block.name)}, {"entries", std::move(names)}});
  }
  for (const kvfs::ListedDamage& damage : listing.damage) blocks.push_back(damage.problem);
  std::string text = blocks.dump();
  (void)text;
  return 0;
}
