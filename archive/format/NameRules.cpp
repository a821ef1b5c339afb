#include "archive/format/NameRules.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "archive/format/Cp1251.h"
#include "archive/Texts.h"

namespace kvfs {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsInvalidCharacter(unsigned char c) {
  return c < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*' || c == 0x98;
}

// Windows gives these names, with any extension, to devices.
bool IsDeviceName(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper(stem);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kNames.begin(), kNames.end(), upper) != kNames.end()) return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

const char* ComponentRefusal(std::string_view component) {
  if (component.empty()) return text::kEmptyName;
  if (component == "..") return text::kLeavesFolder;
  if (component.back() == '.' || component.back() == ' ') return text::kTrailingDotOrSpace;
  if (IsDeviceName(component)) return text::kDeviceName;
  return nullptr;
}

const char* Refusal(std::string_view name, NameOf kind) {
  if (name.empty()) return kind == NameOf::Block ? nullptr : text::kEmptyName;
  // Absolute names, UNC and device paths, and drive letters leave the folder.
  if (IsSeparator(name[0])) return text::kLeavesFolder;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    return text::kLeavesFolder;
  }
  for (char c : name) {
    if (IsInvalidCharacter(static_cast<unsigned char>(c))) return text::kInvalidCharacter;
  }
  // Any other colon names a stream or is a drive-relative path.
  if (name.find(':') != std::string_view::npos) return text::kInvalidCharacter;
  // ".." anywhere is reported first: it is the refusal that matters most.
  const char* first = nullptr;
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const char* refusal = ComponentRefusal(name.substr(start, end - start));
    if (refusal == text::kLeavesFolder) return refusal;
    if (first == nullptr) first = refusal;
    if (end == name.size()) break;
    start = end + 1;
  }
  return first;
}

}  // namespace

NameResolution ResolveArchiveName(std::string_view name, NameOf kind) {
  NameResolution result;
  result.refusal = Refusal(name, kind);
  if (result.refusal != nullptr) return result;
  std::optional<NativeString> native = NativeFromCp1251(name);
  if (!native) {
    result.refusal = text::kInvalidCharacter;
    return result;
  }
  for (NativeChar& c : *native) {
    if (c == '\\' || c == '/') c = kNativeSeparator;
  }
  result.relative = std::move(*native);
  return result;
}

}  // namespace kvfs
