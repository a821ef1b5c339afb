#pragma once

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "io/Error.h"
#include "io/FileSystem.h"

namespace kvfs::test {

// Wraps the system's file layer and lets a test fail chosen operations with
// a chosen system code, the way a failing disk would.
class FailingFileSystem : public FileSystem {
 public:
  enum class Operation { Open, Seek, Read, Write, Close, Rename, Create };

  explicit FailingFileSystem(FileSystem& inner = SystemFileSystem()) : inner_(inner) {}

  // Called before every operation with its kind and running number (from 1);
  // a non-zero result fails the operation with that system code. Writers on
  // other threads call it too: a run whose failures are chosen by number
  // has one writer.
  std::function<int(Operation, int)> failWith;
  // Called before every operation on a file being written (Create, Write,
  // Close, Rename) with the target that the file will become, on the
  // thread that does it, so that which entry fails does not hang on the
  // order of threads; it may also wait, to make an entry slow. A non-zero
  // result fails the operation with that system code.
  std::function<int(Operation, const NativeString& target)> failFor;
  // Called after every write to a file being written has succeeded, with
  // its target and the bytes written to it so far, on the thread that
  // wrote: a test learns there that a copy holds its bytes.
  std::function<void(const NativeString& target, uint64_t written)> afterWrite;
  std::atomic<int> operations{0};
  std::atomic<int> openFiles{0};
  // The largest count of bytes that one Read or Write asked for: a buffer
  // sized by a number from the archive shows here by its value.
  size_t largestBuffer = 0;
  // Each spelling of a file's name gives the file an identity of its own,
  // as exfat-fuse does: two spellings of one file do not show as one file.
  bool identityBySpelling = false;
  // Called before a file is made in `folder` (where it is written until it
  // is published): a non-zero result fails the making with that system
  // code, as a folder that refuses new files.
  std::function<int(const NativeString& folder)> failCreateIn;
  // Called before a file written in `folder` is put at `target`: a
  // non-zero result fails the commit with that system code, as code 17
  // tells of a target on another file system than the folder.
  std::function<int(const NativeString& folder, const NativeString& target)> failCommit;

  // A disk with `bytes` free: a write that does not fit fails with code 112,
  // as does a folder, which takes kFolderBytes. A file removed unpublished
  // gives its bytes back, and so does a file that a published one replaces.
  static constexpr uint64_t kFolderBytes = 4096;
  void SetRoom(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(roomMutex_);
    room_ = bytes;
  }

  bool FolderExists(const NativeString& path) override { return inner_.FolderExists(path); }
  bool CreateFolder(const NativeString& path) override {
    if (!Take(kFolderBytes)) return false;
    if (inner_.CreateFolder(path)) return true;
    GiveBack(kFolderBytes);
    return false;
  }
  bool FileExists(const NativeString& path) override { return inner_.FileExists(path); }
  std::optional<FileIdentity> Identify(const NativeString& path) override {
    std::optional<FileIdentity> identity = inner_.Identify(path);
    if (identity && identityBySpelling && inner_.FileExists(path)) *identity = AsSpelled(*identity, path);
    return identity;
  }
  std::vector<FolderItem> ListFolder(const NativeString& path) override { return inner_.ListFolder(path); }

  std::unique_ptr<ReadableFile> OpenForReading(const NativeString& path) override {
    Check(Operation::Open);
    return std::make_unique<Readable>(*this, inner_.OpenForReading(path), path);
  }

  std::unique_ptr<WritableFile> CreateUnpublished(const NativeString& target, const NativeString& folder) override {
    Check(Operation::Create, target);
    if (failCreateIn) {
      if (int code = failCreateIn(folder)) throw Error::Io(code);
    }
    return std::make_unique<Writable>(*this, inner_.CreateUnpublished(target, folder), target, folder);
  }
  std::unique_ptr<WritableFile> CreateReplacementOf(const NativeString& target) override {
    Check(Operation::Create, target);
    if (failCreateIn) {
      if (int code = failCreateIn(SplitPath(target).folder)) throw Error::Io(code);
    }
    return std::make_unique<Writable>(*this, inner_.CreateReplacementOf(target), target, SplitPath(target).folder);
  }

  FileIdentity AsSpelled(FileIdentity identity, const NativeString& path) const {
    if (identityBySpelling) {
      identity.index ^= std::hash<NativeString>()(path.substr(path.find_last_of(KVFS_NATIVE("\\/")) + 1));
    }
    return identity;
  }

  void Check(Operation operation) {
    int number = ++operations;
    if (failWith) {
      if (int code = failWith(operation, number)) throw Error::Io(code);
    }
  }

  void Check(Operation operation, const NativeString& target) {
    Check(operation);
    if (failFor) {
      if (int code = failFor(operation, target)) throw Error::Io(code);
    }
  }

  void NoteBuffer(size_t count) {
    std::lock_guard<std::mutex> lock(bufferMutex_);
    largestBuffer = std::max(largestBuffer, count);
  }

  // False, taking nothing, when `bytes` do not fit in the room set.
  bool Take(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(roomMutex_);
    if (!room_) return true;
    if (bytes > *room_) return false;
    *room_ -= bytes;
    return true;
  }
  void GiveBack(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(roomMutex_);
    if (room_) *room_ += bytes;
  }

 private:
  class Readable final : public ReadableFile {
   public:
    Readable(FailingFileSystem& owner, std::unique_ptr<ReadableFile> inner, NativeString path)
        : owner_(owner), inner_(std::move(inner)), path_(std::move(path)) {
      ++owner_.openFiles;
    }
    ~Readable() override { --owner_.openFiles; }
    void Seek(int64_t position) override {
      owner_.Check(Operation::Seek);
      inner_->Seek(position);
    }
    size_t Read(void* buffer, size_t count) override {
      owner_.Check(Operation::Read);
      owner_.NoteBuffer(count);
      return inner_->Read(buffer, count);
    }
    size_t ReadAt(int64_t position, void* buffer, size_t count) override {
      owner_.Check(Operation::Read);
      owner_.NoteBuffer(count);
      return inner_->ReadAt(position, buffer, count);
    }
    int64_t Position() override { return inner_->Position(); }
    int64_t Size() override { return inner_->Size(); }
    FileIdentity Identity() override { return owner_.AsSpelled(inner_->Identity(), path_); }
    void Close() override {
      owner_.Check(Operation::Close);
      inner_->Close();
    }

   private:
    FailingFileSystem& owner_;
    std::unique_ptr<ReadableFile> inner_;
    NativeString path_;
  };

  class Writable final : public WritableFile {
   public:
    Writable(FailingFileSystem& owner, std::unique_ptr<WritableFile> inner, NativeString target, NativeString folder)
        : owner_(owner), inner_(std::move(inner)), target_(std::move(target)), folder_(std::move(folder)) {
      ++owner_.openFiles;
    }
    ~Writable() override {
      --owner_.openFiles;
      if (!committed_) owner_.GiveBack(written_);
    }
    void Write(const void* buffer, size_t count) override {
      owner_.Check(Operation::Write, target_);
      owner_.NoteBuffer(count);
      if (!owner_.Take(count)) throw Error::Io(112);
      written_ += count;
      inner_->Write(buffer, count);
      if (owner_.afterWrite) owner_.afterWrite(target_, written_);
    }
    void Commit() override {
      owner_.Check(Operation::Close, target_);
      owner_.Check(Operation::Rename, target_);
      if (owner_.failCommit) {
        if (int code = owner_.failCommit(folder_, target_)) throw Error::Io(code);
      }
      std::error_code absent;
      const uintmax_t replaced = std::filesystem::file_size(std::filesystem::path(target_), absent);
      inner_->Commit();
      committed_ = true;
      if (!absent) owner_.GiveBack(replaced);
    }

   private:
    FailingFileSystem& owner_;
    std::unique_ptr<WritableFile> inner_;
    NativeString target_;
    NativeString folder_;  // where it is written until committed
    uint64_t written_ = 0;
    bool committed_ = false;
  };

  FileSystem& inner_;
  std::mutex bufferMutex_;
  std::mutex roomMutex_;
  std::optional<uint64_t> room_;
};

}  // namespace kvfs::test
