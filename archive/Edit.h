#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/FileSystem.h"

namespace kvfs {

// A file to put into an archive: the file on disk, and its path in the
// archive as the log shows it (UTF-8): the block's folder, "\", the file's
// name ("Текстуры\камень.dds"), or the name alone in the first block.
struct AddedFile {
  NativeString source;
  std::string path;
};

// What to change in an archive.
struct ArchiveChanges {
  // Each file goes in place of the entry of the same path, compared as
  // Windows compares names (ignoring case), or is added: at the end of the
  // block of its folder, or in a new chained block for a new folder.
  std::vector<AddedFile> files;
  // Patterns as `kvfs unpack --only` takes them (UTF-8): an entry goes when
  // its path matches one, a chained block with every block below it when
  // its folder's path does. A pattern that matches nothing refuses the edit.
  std::vector<std::string> deletions;
};

// What an edit tells while it works. Texts are UTF-8.
class EditObserver {
 public:
  virtual ~EditObserver() = default;
  // One line for each entry deleted (in archive order), replaced and added,
  // told before the new archive is written; a last line counts them once
  // it is in place.
  virtual void AddLine(const std::string& /*line*/) {}
  // Something left out of the files to add: a link, an empty folder.
  virtual void Note(const std::string& /*text*/) {}
  // The new archive's size, before its first byte is written.
  virtual void Begin(int64_t /*totalBytes*/) {}
  // `bytes` more of the new archive are written: asked between pieces of at
  // most 4 MiB. False cancels the edit.
  virtual bool Written(int64_t /*bytes*/) { return true; }
};

struct EditOptions {
  // Keep the archive as it was beside it, as NAME.bak (replacing an older one).
  bool backup = false;
};

struct EditSummary {
  int added = 0;
  int replaced = 0;
  int deleted = 0;
  bool cancelled = false;  // the archive is untouched
};

// The files to add for `items`, paths below `base` (relative ones, as a
// file manager gives them, or full ones with `base` empty): a file keeps its
// name, a folder adds every file below it under its own name and folders,
// all under `into`, a folder of the archive (UTF-8, "\" or "/" between
// folders; empty for the first block). An item listed twice, or inside a
// folder also listed, is added once. Links, other non-files and folders
// that hold no file are left out with a note.
std::vector<AddedFile> FilesToAdd(const NativeString& base, const std::vector<NativeString>& items,
                                  const std::string& into, EditObserver& observer,
                                  FileSystem& files = SystemFileSystem());

// Changes the archive at `archivePath` in place: the entries asked for are
// added, replaced or deleted, and everything else stays as it was: the
// order of blocks and entries, the spelling of names, the bytes the reader
// skips, every untouched file's bytes. The new archive is what
// `kvfs pack --template` makes of the changed tree wherever the unpacked
// tree holds the archive whole.
//
// Everything is checked before anything is written; a refusal (a damaged
// or cut archive, a name an archive cannot hold or a run refuses, two files
// of one name ignoring case, 2 GiB or more, a folder left without files
// above a block, a read-only archive) leaves as kvfs::Error naming the file
// and the reason. The new archive is written beside the old one and put in
// its place, keeping its attributes, only when whole: a failure or a cancel
// leaves the archive byte for byte as it was and no temporary file behind.
EditSummary EditArchive(const NativeString& archivePath, const ArchiveChanges& changes, EditObserver& observer,
                        const EditOptions& options = {}, FileSystem& files = SystemFileSystem());

}  // namespace kvfs
