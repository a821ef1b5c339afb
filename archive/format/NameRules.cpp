/*
 * Turns a name stored in an archive into a relative native path, or gives the reason it is
 * refused. The checks run on the raw CP1251 bytes, first over the whole name and then component by
 * component. Conversion comes only after they pass, so a refused name leaves the path empty.
 */
#include "archive/format/NameRules.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "archive/format/Cp1251.h"

namespace kvfs {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Takes an unsigned char because CP1251 letters lie above 0x7F: as negative values they would fall
// below 0x20 and be refused. CP1251 assigns no character to 0x98.
bool IsInvalidCharacter(unsigned char c) {
  return c < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*' || c == 0x98;
}

// Windows gives these names, with any extension, to devices.
bool IsDeviceName(std::string_view component) {
  // Cuts at the first dot, then drops trailing spaces: "nul .tar.gz" becomes "nul " and then
  // "nul", a device.
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper(stem);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kNames.begin(), kNames.end(), upper) != kNames.end()) return true;
  // COM1 to COM9 match; COM0 and COM10 do not.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

Refusal ComponentRefusal(std::string_view component) {
  if (component.empty()) return Refusal::EmptyName;
  // Must precede the trailing-dot test, which would also match ".." and hide that it leaves the
  // folder. A lone "." does end there.
  if (component == "..") return Refusal::LeavesFolder;
  if (component.back() == '.' || component.back() == ' ') return Refusal::TrailingDotOrSpace;
  if (IsDeviceName(component)) return Refusal::DeviceName;
  return Refusal::None;
}

Refusal RefusalOf(std::string_view name, NameOf kind) {
  if (name.empty()) return kind == NameOf::Block ? Refusal::None : Refusal::EmptyName;
  // Absolute names, UNC and device paths, and drive letters leave the folder.
  if (IsSeparator(name[0])) return Refusal::LeavesFolder;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    return Refusal::LeavesFolder;
  }
  for (char c : name) {
    if (IsInvalidCharacter(static_cast<unsigned char>(c))) return Refusal::InvalidCharacter;
  }
  // Any other colon names a stream or is a drive-relative path.
  if (name.find(':') != std::string_view::npos) return Refusal::InvalidCharacter;
  // ".." anywhere is reported first: it is the refusal that matters most.
  Refusal first = Refusal::None;
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const Refusal refusal = ComponentRefusal(name.substr(start, end - start));
    if (refusal == Refusal::LeavesFolder) return refusal;
    if (first == Refusal::None) first = refusal;
    // Tested after the component, so "a/" yields one more, empty component and is refused as
    // EmptyName.
    if (end == name.size()) break;
    start = end + 1;
  }
  return first;
}

}  // namespace

NameResolution ResolveArchiveName(std::string_view name, NameOf kind) {
  NameResolution result;
  result.refusal = RefusalOf(name, kind);
  if (result.refusal != Refusal::None) return result;
  std::optional<NativeString> native = NativeFromCp1251(name);
  if (!native) {
    result.refusal = Refusal::InvalidCharacter;
    return result;
  }
  for (NativeChar& c : *native) {
    if (c == '\\' || c == '/') c = kNativeSeparator;
  }
  result.relative = std::move(*native);
  return result;
}

}  // namespace kvfs
