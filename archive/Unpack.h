#pragma once

#include <cstdint>
#include <string>

#include "archive/EntryFilter.h"
#include "archive/Reporter.h"
#include "io/FileSystem.h"

namespace kvfs {

// The part of `text` before the first `separator`, or all of it.
std::string TextBeforeFirst(const std::string& text, const std::string& separator);
#ifdef _WIN32
NativeString TextBeforeFirst(const NativeString& text, const NativeString& separator);
#endif

// The folder an archive unpacks into: its own folder and its file name up to
// the first ".", so ...\data\Textures.vfs gives ...\data\Textures.
NativeString OutputFolderFor(const NativeString& archivePath);

// One extraction run: the archive's first block into the output folder, each
// chained block into a sub-folder of it, reported through `reporter`.
// Failures leave as kvfs::Error; folders that cannot be made and damaged
// directories are reported by message boxes. An empty `outputFolder` means
// the one beside the archive. With `only`, just the entries that it matches
// are written and logged, the completion lines count them, and no folder is
// made that no such entry needs. With several `writers` (threads, the run's
// own among them), entries' data is copied ahead of the run, which still
// does all that can be seen in archive order, with the same outcome as with
// one (DefaultWriterCount in archive/WriterPool.h).
void UnpackArchive(const NativeString& archivePath, Reporter& reporter, FileSystem& files = SystemFileSystem(),
                   const NativeString& outputFolder = {}, EntryFilter* only = nullptr, unsigned writers = 1);

// Opens and closes the archive, failing as the run would fail to open it. A
// front end that takes a path from outside a file dialog calls it before the
// run, so that an archive that cannot be opened leaves no output folder.
void CheckArchiveOpens(const NativeString& archivePath, FileSystem& files = SystemFileSystem());

}  // namespace kvfs
