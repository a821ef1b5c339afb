#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/Pack.h"
#include "io/FileSystem.h"

namespace kvfs::plugin {

// Told the bytes done since it was last called; false when the user
// cancelled.
using Progress = std::function<bool(int64_t bytes)>;

// One item of the listing the file manager gets.
struct ListedItem {
  NativeString path;   // below the archive, with native separators: Блок\имя
  NativeString block;  // the folder of its chained block; empty in the first block
  bool folder = false;
  int64_t size = 0;  // declared; 0 for a folder or a negative size
  int32_t offset = 0;
  // A run would not write it: its name is refused, its size negative, or
  // its path too long wherever it goes.
  bool refused = false;
};

// What ProcessFile reports for one item.
enum class Outcome {
  Done,
  ShortData,  // the bytes that exist were written; the rest lie past the end of the archive
  Refused,    // a name, size or target a run refuses: nothing written
  Cancelled,  // nothing written
  CannotCreate,
  CannotRead,
  CannotWrite,
};

// An archive opened by the file manager: its directory read once, by the
// rules of an extraction run, and its items handed out one at a time.
class PluginArchive {
 public:
  // Opens the archive read only and reads its directory. Failures leave as
  // kvfs::Error.
  explicit PluginArchive(const NativeString& path, FileSystem& files = SystemFileSystem());

  const std::vector<ListedItem>& Items() const { return items_; }
  // The next item, or nullptr at the end.
  const ListedItem* Next();
  // The item Next returned last: tested (no target) or written to `target`
  // whole, in pieces of 4 MiB with `progress` asked between them, and dated
  // as listed. A target the run would refuse (longer than the system's
  // limit, another file's short name) is refused.
  Outcome Process(const NativeString* target, const Progress& progress);
  const NativeString& Path() const { return path_; }
  // The time every item is listed with and extracted files get, since the
  // format stores none: the archive's own, in whole seconds, and on Windows
  // in the even seconds of the MS-DOS form the listing gives it in.
  std::time_t ListedTime() const { return listedTime_; }

 private:
  Outcome Extract(const ListedItem& item, const NativeString& target, const Progress& progress);
  Outcome Test(const ListedItem& item, const Progress& progress);

  NativeString path_;
  FileSystem& files_;
  std::unique_ptr<ReadableFile> archive_;
  std::vector<ListedItem> items_;
  size_t next_ = 0;
  std::time_t listedTime_ = 0;
};

// Whether the file's first bytes read as the directory of an archive (see
// PluginArchive.cpp for what is read and checked).
bool LooksLikeArchive(ReadableFile& file);

// Packs the items `selected` (paths below `sourceFolder`, a folder's ending
// with a separator) into a new archive at `archivePath` by the rules of
// `kvfs pack`. One folder alone is packed as the archive's root, as `kvfs
// pack` packs it; otherwise the selection keeps its place below the source
// folder. Only the selected items are packed, so the archive may lie beside
// them, but not inside a selected folder. `progress` is told the bytes of
// each file as they are copied, between pieces of 4 MiB. Refusals leave as
// kvfs::Error.
PackSummary PackSelection(const NativeString& sourceFolder, const std::vector<NativeString>& selected,
                          const NativeString& archivePath, PackProgress& progress,
                          FileSystem& files = SystemFileSystem());

}  // namespace kvfs::plugin
