#pragma once

// The plugin's own texts, in UTF-8, beside the run's (archive/Texts.h).
namespace kvfs::plugin::text {

// The caption of the plugin's message boxes.
inline constexpr char kCaption[] = "Архивы Кестрав (.vfs)";
// A listed path that the file manager's header field cannot hold whole: it
// is shown cut, with the item's number, and not extracted.
inline constexpr char kLongerThanField[] = "путь длиннее поля имени в заголовке";
// A file moved into an archive that could not be removed afterwards.
inline constexpr char kPackedNotRemoved[] = "Файл записан в архив, но не удалён: ";

}  // namespace kvfs::plugin::text
