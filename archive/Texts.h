#pragma once

#include <cstdint>
#include <string>

#include "archive/format/Refusal.h"

// The program's own texts, in UTF-8. Front ends convert them at their edge.
namespace kvfs::text {

inline constexpr char kCannotCreateFolder[] = "Невозможно создать директория для распаковки: ";
inline constexpr char kUnpacked[] = "Распакован ";
inline constexpr char kFile[] = "Файл ";
inline constexpr char kAlreadyExists[] = " уже существует.";
inline constexpr char kBlockUnpackingOf[] = "Распаковка ";
inline constexpr char kBlockFinished[] = " завершена. Распаковано: ";
inline constexpr char kRunFinished[] = "Распаковка завершена. Распаковано: ";
inline constexpr char kDirectoryDamaged[] = "Каталог архива повреждён, байт ";
inline constexpr char kInvalidSize[] = "Недопустимый размер файла в архиве: ";
inline constexpr char kInvalidName[] = "Недопустимое имя файла в архиве: ";

// An entry whose data runs past the end of the archive: its file holds the
// bytes that exist. "<path>: в архиве 10 байт из 200."
inline constexpr char kDataPastEnd[] = "данные файла за концом архива";
inline constexpr char kPresentInArchive[] = "в архиве ";
inline constexpr char kBytesOf[] = " байт из ";
// How much of an incomplete entry's data the archive holds: "в архиве 10
// байт из 200".
std::string PresentBytesText(int64_t present, int64_t declared);
// The window's one box about all of them at the end of a run, naming the
// first few and counting the rest.
inline constexpr char kIncompleteFiles[] =
    "Архив обрезан или повреждён: данные файлов лежат за его концом.\nРаспаковано не полностью: ";
inline constexpr char kAndMore[] = "И ещё ";

// Why a name is refused.
inline constexpr char kLeavesFolder[] = "выход за пределы папки";
inline constexpr char kDeviceName[] = "имя устройства";
inline constexpr char kInvalidCharacter[] = "недопустимый символ";
inline constexpr char kTrailingDotOrSpace[] = "точка или пробел в конце";
inline constexpr char kEmptyName[] = "пустое имя";
inline constexpr char kIsTheArchive[] = "это сам архив";
inline constexpr char kPathTooLong[] = "путь длиннее 259 символов";
inline constexpr char kNameCutShort[] = "имя обрезано концом архива";
// The words for why the archive refuses an item.
constexpr const char* RefusalText(Refusal refusal) {
  switch (refusal) {
    case Refusal::None:
      break;
    case Refusal::EmptyName:
      return kEmptyName;
    case Refusal::LeavesFolder:
      return kLeavesFolder;
    case Refusal::TrailingDotOrSpace:
      return kTrailingDotOrSpace;
    case Refusal::DeviceName:
      return kDeviceName;
    case Refusal::InvalidCharacter:
      return kInvalidCharacter;
    case Refusal::NameCutShort:
      return kNameCutShort;
    case Refusal::PathTooLong:
      return kPathTooLong;
  }
  return "";
}

// An entry named like the short (8.3) name of another file: "(короткое имя
// файла Textures_normal.dds)".
inline constexpr char kShortNameOf[] = "короткое имя файла ";

// What `kvfs list` notes of an archive, beside the reasons above.
inline constexpr char kListNegativeCount[] = "отрицательное число записей";
inline constexpr char kListNegativeSize[] = "отрицательный размер файла";
inline constexpr char kListEntryPastEnd[] = "запись за концом архива";
inline constexpr char kListInvalidName[] = "недопустимое имя: ";
inline constexpr char kListDamagedDirectory[] = "каталог архива повреждён";

inline constexpr char kSameNameAsUnpacked[] =
    "Имя совпадает с уже распакованным без учёта регистра, как их сравнивает Windows: ";
inline constexpr char kAnd[] = " и ";

inline constexpr char kNothingMatched[] = "Ни один файл архива не подходит под шаблон: ";

// Packing a folder into an archive.
inline constexpr char kPacked[] = "Упакован ";
inline constexpr char kPackFinished[] = "Упаковка завершена. Упаковано: ";
inline constexpr char kNoSuchFolder[] = "Папка не найдена: ";
inline constexpr char kCannotPackName[] = "Имя нельзя записать в архив: ";
inline constexpr char kFolderWithoutFiles[] =
    "В папке есть вложенные папки, но нет своих файлов, такую папку нельзя записать в архив: ";
inline constexpr char kEmptyFolderLeftOut[] = "Пустая папка не попадёт в архив: ";
inline constexpr char kLinkLeftOut[] = "Ссылка не попадёт в архив: ";
inline constexpr char kNotAFileLeftOut[] = "Не файл и не папка, не попадёт в архив: ";
inline constexpr char kArchiveTooLarge[] = "Архив получится 2 ГиБ или больше, смещения в нём 32-битные: ";
inline constexpr char kArchiveInsideFolder[] = "Архив нельзя записать внутрь упаковываемой папки: ";
inline constexpr char kArchiveIsTemplate[] = "Архив нельзя записать поверх образца: ";
inline constexpr char kFileChanged[] = "Файл изменился во время упаковки: ";
inline constexpr char kBytes[] = " байт";

// Changing an archive in place.
inline constexpr char kAdded[] = "Добавлен ";
inline constexpr char kReplaced[] = "Заменён ";
inline constexpr char kDeleted[] = "Удалён ";
inline constexpr char kEditFinished[] = "Изменение архива завершено. Добавлено: ";
inline constexpr char kEditReplaced[] = ", заменено: ";
inline constexpr char kEditDeleted[] = ", удалено: ";
// "Архив повреждён или обрезан, изменить его нельзя: запись за концом архива, байт 40"
inline constexpr char kArchiveDamagedNoEdit[] = "Архив повреждён или обрезан, изменить его нельзя: ";
inline constexpr char kAtByte[] = ", байт ";
inline constexpr char kShorterThanHeader[] = "файл короче 12 байт";
inline constexpr char kNothingToAdd[] = "Нечего добавить, архив не изменён: ";
inline constexpr char kSeveralInArchive[] = "в архиве несколько файлов с этим именем без учёта регистра";

// Why a name cannot go into an archive.
inline constexpr char kNotInCodePage[] = "символ вне кодовой страницы 1251";
inline constexpr char kLongerThan255[] = "длиннее 255 байт";
inline constexpr char kHoldsBackslash[] = "содержит \\";
inline constexpr char kSameNameIgnoringCase[] = "совпадает без учёта регистра с ";

}  // namespace kvfs::text
