#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "archive/Texts.h"
#include "archive/format/NameRules.h"

namespace kvfs::test {
namespace {

constexpr char kAccepted[] = "";

// One name of the archive (CP1251 bytes) as an entry's or a block's name:
// the refusal it gets, or the path below the output folder ("/" between
// folders, UTF-8).
struct NameRow {
  std::string_view name;
  NameOf kind;
  const char* refusal;
  std::string relative = {};
};

// The refusal a row's name gets, as text; empty when the name is taken.
std::string RefusalOf(const NameRow& row) {
  return text::RefusalText(ResolveArchiveName(row.name, row.kind).refusal);
}

NativeString NativeRelative(const std::string& utf8) {
  NativeString path = NativeFromUtf8(utf8);
  std::replace(path.begin(), path.end(), NativeChar('/'), kNativeSeparator);
  return path;
}

using namespace std::string_view_literals;
constexpr NameOf kEntry = NameOf::Entry;
constexpr NameOf kBlock = NameOf::Block;

const std::vector<NameRow> kNameRows = {
    // Empty: a block's files go into the output folder itself.
    {"", kEntry, text::kEmptyName},
    {"", kBlock, kAccepted, ""},
    {"a\\\\b", kEntry, text::kEmptyName},
    {"a/", kBlock, text::kEmptyName},
    // Leaving the folder: "..", roots, UNC paths, drive letters.
    {"..", kEntry, text::kLeavesFolder},
    {"a\\..\\b", kEntry, text::kLeavesFolder},
    {"a/../b", kBlock, text::kLeavesFolder},
    {"\\a", kEntry, text::kLeavesFolder},
    {"/a", kBlock, text::kLeavesFolder},
    {"\\\\server\\share", kBlock, text::kLeavesFolder},
    {"C:a", kEntry, text::kLeavesFolder},
    {"a:b", kEntry, text::kLeavesFolder},
    {"z:\\a", kBlock, text::kLeavesFolder},
    // ".." is named before the other refusals of the components.
    {"con\\..", kBlock, text::kLeavesFolder},
    {"a.\\..", kEntry, text::kLeavesFolder},
    // Any other colon: a stream, or a path relative to a drive.
    {"ab:c", kEntry, text::kInvalidCharacter},
    {"1:a", kEntry, text::kInvalidCharacter},
    {"a\\b:", kBlock, text::kInvalidCharacter},
    // Characters Windows refuses, control bytes, and 0x98, which CP1251 lacks.
    {"a<b", kEntry, text::kInvalidCharacter},
    {"a>b", kEntry, text::kInvalidCharacter},
    {"a\"b", kEntry, text::kInvalidCharacter},
    {"a|b", kEntry, text::kInvalidCharacter},
    {"a?b", kBlock, text::kInvalidCharacter},
    {"a*b", kEntry, text::kInvalidCharacter},
    {"a\0b"sv, kEntry, text::kInvalidCharacter},
    {"a\x01" "b", kEntry, text::kInvalidCharacter},
    {"\t", kEntry, text::kInvalidCharacter},
    {"a\x1F", kBlock, text::kInvalidCharacter},
    {"a\x98" "b", kEntry, text::kInvalidCharacter},
    {"a\x7F", kEntry, kAccepted, "a\x7F"},
    // A trailing dot or space, in any component; a leading one is a name.
    {"a.", kEntry, text::kTrailingDotOrSpace},
    {"a ", kEntry, text::kTrailingDotOrSpace},
    {".", kEntry, text::kTrailingDotOrSpace},
    {"a.\\b", kBlock, text::kTrailingDotOrSpace},
    {"a /b", kEntry, text::kTrailingDotOrSpace},
    {".a", kEntry, kAccepted, ".a"},
    {" a", kEntry, kAccepted, " a"},
    // Devices, with any extension, spaces before it, any case, in any folder.
    {"CON", kEntry, text::kDeviceName},
    {"con.txt", kEntry, text::kDeviceName},
    {"Nul.tar.gz", kEntry, text::kDeviceName},
    {"CON .txt", kEntry, text::kDeviceName},
    {"aux  .dds", kBlock, text::kDeviceName},
    {"prn", kBlock, text::kDeviceName},
    {"COM1", kEntry, text::kDeviceName},
    {"lpt9.dds", kEntry, text::kDeviceName},
    {"CONIN$", kEntry, text::kDeviceName},
    {"conout$.x", kEntry, text::kDeviceName},
    {"a\\Aux.dds", kEntry, text::kDeviceName},
    {"PRN ", kEntry, text::kTrailingDotOrSpace},
    {"COM0", kEntry, kAccepted, "COM0"},
    {"COM10", kEntry, kAccepted, "COM10"},
    {"CONSOLE", kEntry, kAccepted, "CONSOLE"},
    {"a.con", kEntry, kAccepted, "a.con"},
    // "\" and "/" both separate folders.
    {"a\\b", kEntry, kAccepted, "a/b"},
    {"a/b", kEntry, kAccepted, "a/b"},
    {"a\\b/c", kBlock, kAccepted, "a/b/c"},
    // CP1251 Cyrillic.
    {"\xCC\xEE\xE4\xE5\xEB\xE8\\\xEC\xEE\xE4\xE5\xEB\xFC.x", kEntry, kAccepted, "Модели/модель.x"},
    {"\xA8\xB8", kBlock, kAccepted, "Ёё"},
};

TEST(NameRules, EachNameIsRefusedOrResolvedBelowTheFolder) {
  for (const NameRow& row : kNameRows) {
    SCOPED_TRACE(testing::Message() << "name \"" << std::string(row.name) << "\" as "
                                    << (row.kind == kEntry ? "entry" : "block"));
    EXPECT_EQ(RefusalOf(row), row.refusal);
    EXPECT_EQ(ResolveArchiveName(row.name, row.kind).relative, NativeRelative(row.relative));
  }
}

}  // namespace
}  // namespace kvfs::test
