#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace kvfs::test {

// Makes a random folder tree below `root` (which exists) that an archive
// can hold: Cyrillic and Latin names unique per folder ignoring case, empty
// files, sub-folders two deep, every folder with files of its own, and with
// `largeFile` one file larger than a copy chunk.
void MakeRandomTree(std::mt19937& random, const std::filesystem::path& root, bool largeFile);

// True when both trees hold the same folders and the same files, byte for byte.
::testing::AssertionResult SameTrees(const std::filesystem::path& expected, const std::filesystem::path& actual);

}  // namespace kvfs::test
