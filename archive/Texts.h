#pragma once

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

// Why a name is refused.
inline constexpr char kLeavesFolder[] = "выход за пределы папки";
inline constexpr char kDeviceName[] = "имя устройства";
inline constexpr char kInvalidCharacter[] = "недопустимый символ";
inline constexpr char kTrailingDotOrSpace[] = "точка или пробел в конце";
inline constexpr char kEmptyName[] = "пустое имя";
inline constexpr char kIsTheArchive[] = "это сам архив";
inline constexpr char kPathTooLong[] = "путь длиннее 259 символов";
inline constexpr char kNameCutShort[] = "имя обрезано концом архива";

}  // namespace kvfs::text
