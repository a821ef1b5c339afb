#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "io/NativePath.h"

namespace kvfs {

// Identifies one file independently of the path that names it: the device
// and inode on POSIX, the volume serial number and file index on Windows.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// An open archive: read only, shared with other programs for reading and writing.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Moves to an absolute position; a negative one fails with code 131.
  virtual void Seek(int64_t position) = 0;
  // Reads up to `count` bytes at the current position; returns how many were
  // read, fewer only at the end of the file. The position moves by that many.
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Reads up to `count` bytes at `position`, fewer only at the end of the
  // file, and leaves the position as it is. Several threads may call it at
  // once, beside one thread that seeks and reads.
  virtual size_t ReadAt(int64_t position, void* buffer, size_t count) = 0;
  virtual int64_t Position() = 0;
  virtual int64_t Size() = 0;
  virtual FileIdentity Identity() = 0;
  virtual void Close() = 0;
};

// A new file being written where its target cannot be seen, under a
// temporary name or (where the system allows) under no name at all, until
// Commit puts it at the target whole. Destroyed without Commit, it is closed
// and removed.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual void Write(const void* buffer, size_t count) = 0;
  // Copies up to `count` bytes of the source from `position` (by ReadAt: the
  // source's own position stays), in chunks; returns the bytes copied, fewer
  // only when the source ends. The default reads and writes through a fixed
  // buffer; a layer may copy in the kernel.
  virtual uint64_t CopyFrom(ReadableFile& source, int64_t position, uint64_t count);
  // Closes the file and puts it at the target, replacing what was there.
  virtual void Commit() = 0;
};

// One item of a folder, as the folder's listing names it.
struct FolderItem {
  enum class Kind {
    File,
    Folder,
    // A symbolic link or a Windows reparse point: not followed.
    Link,
    // A device, pipe or socket.
    Other,
  };
  NativeString name;
  Kind kind = Kind::File;
  uint64_t size = 0;  // of a file
};

// Every file system operation of an extraction run and of packing. Failures raise kvfs::Error
// with the system code, except where a result says yes or no.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual bool FolderExists(const NativeString& path) = 0;
  // Creates one folder; the parent must exist. False when it cannot be made.
  virtual bool CreateFolder(const NativeString& path) = 0;
  // True when a file, not a folder, exists at the path.
  virtual bool FileExists(const NativeString& path) = 0;
  // The identity of whatever the path names, or nothing when it names nothing.
  virtual std::optional<FileIdentity> Identify(const NativeString& path) = 0;
  // When the last component of `path` is not the own name of the item it
  // reaches but another name the system resolves to it (a Windows short
  // 8.3 name, such as TEXTUR~1.DDS for Textures_normal.dds), that item's own
  // name; nothing otherwise. Systems without such names have none.
  virtual std::optional<NativeString> OwnNameBehindAlias(const NativeString&) { return std::nullopt; }
  virtual std::unique_ptr<ReadableFile> OpenForReading(const NativeString& path) = 0;
  // The items of a folder, without "." and "..", in the system's order.
  virtual std::vector<FolderItem> ListFolder(const NativeString& path) = 0;
  // Creates the file that will become `target`, written in `folder`: the
  // target's own folder, or another one of the same file system, where
  // Commit fails with code 17 (not the same device) if it is not. Several
  // threads may create files at once.
  virtual std::unique_ptr<WritableFile> CreateUnpublished(const NativeString& target, const NativeString& folder) = 0;
  // The file that will become `target`, written in the target's folder.
  std::unique_ptr<WritableFile> CreateReplacement(const NativeString& target) {
    return CreateUnpublished(target, SplitPath(target).folder);
  }
  // The file that will take the place of the existing file `target`, written
  // beside it: Commit puts it there keeping what the system keeps of a file
  // apart from its bytes (the mode on POSIX; the attributes and security on
  // Windows, by ReplaceFileW). A target that is read only, or that cannot be
  // written by this user, is refused with code 5, before anything is made.
  virtual std::unique_ptr<WritableFile> CreateReplacementOf(const NativeString& target) = 0;
};

// The operating system's file layer (File_win.cpp or File_posix.cpp).
FileSystem& SystemFileSystem();

// Makes a path full (absolute) the way the system would resolve it now.
NativeString FullPath(const NativeString& path);

}  // namespace kvfs
