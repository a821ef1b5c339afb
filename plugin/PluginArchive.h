#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/FileSystem.h"

namespace kvfs::plugin {

// Told the bytes done since it was last called; false when the user
// cancelled.
using Progress = std::function<bool(int64_t bytes)>;

// One item of the listing the file manager gets.
struct ListedItem {
  NativeString path;  // below the archive, with native separators: Блок\имя
  bool folder = false;
  int64_t size = 0;  // declared; 0 for a folder or a negative size
  int32_t offset = 0;
  int32_t declaredSize = 0;
  // Why a run would not write it (a name it refuses, a negative size), or
  // nothing for an item that can be extracted.
  const char* refusal = nullptr;
};

// What ProcessFile reports for one item.
enum class Outcome {
  Done,
  ShortData,  // the bytes that exist were written; the rest lie past the end of the archive
  Refused,    // a name or size a run refuses: nothing written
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
  // whole, in pieces of 4 MiB with `progress` asked between them.
  Outcome Process(const NativeString* target, const Progress& progress);
  const NativeString& Path() const { return path_; }

 private:
  Outcome Extract(const ListedItem& item, const NativeString& target, const Progress& progress);
  Outcome Test(const ListedItem& item, const Progress& progress);

  NativeString path_;
  FileSystem& files_;
  std::unique_ptr<ReadableFile> archive_;
  std::vector<ListedItem> items_;
  size_t next_ = 0;
};

// Whether the file's first bytes read as the directory of an archive (see
// PluginArchive.cpp for what is read and checked).
bool LooksLikeArchive(ReadableFile& file);

// Packs the items `selected` (paths below `sourceFolder`, a folder's ending
// with a separator) into a new archive at `archivePath` by the rules of
// `kvfs pack`. One folder alone is packed as the archive's root, as `kvfs
// pack` packs it; otherwise the selection keeps its place below the source
// folder. `progress` is told each file packed. Refusals leave as kvfs::Error.
// Returns false when cancelled, with nothing written.
bool PackSelection(const NativeString& sourceFolder, const std::vector<NativeString>& selected,
                   const NativeString& archivePath, const std::function<bool(const std::string&)>& progress,
                   FileSystem& files = SystemFileSystem());

}  // namespace kvfs::plugin
