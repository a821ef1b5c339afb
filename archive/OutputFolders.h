#pragma once

#include <functional>

#include "io/FileSystem.h"

namespace kvfs {

// The folders a run writes into.
class OutputFolders {
 public:
  explicit OutputFolders(FileSystem& files) : files_(files) {}

  // Made first, looked for when that fails: a run mostly makes new folders.
  // Copies made ahead may hold the room a folder needs: when it can be
  // neither, `freeRoom` is asked to free some, and true tries again. False
  // when the folder cannot be made.
  bool Make(const NativeString& folder, const std::function<bool()>& freeRoom);

  // The last folder this run made; empty before the first.
  const NativeString& LastMade() const { return madeFolder_; }

 private:
  FileSystem& files_;
  NativeString madeFolder_;
};

}  // namespace kvfs
