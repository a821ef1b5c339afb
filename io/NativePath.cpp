/*
 * Converts text between UTF-8, UTF-16 and the system's path form, and takes paths apart into
 * folder and name. NextCodePoint and AppendUtf8 do the decoding and encoding one code point at a
 * time, and the conversions loop over them. On Windows the native form passes through the UTF-16
 * templates, elsewhere it is UTF-8 already and is returned unchanged. FolderHolding and
 * MayBeShortName build on SplitPath, so the system's rule for separators is applied in one place.
 */
#include "io/NativePath.h"

namespace kvfs {

namespace {

// Decodes one code point from UTF-8; malformed bytes decode as U+FFFD.
char32_t NextCodePoint(std::string_view text, size_t& i) {
  unsigned char lead = static_cast<unsigned char>(text[i++]);
  int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  // A stray continuation byte (0x80 to 0xBF) is already consumed here, so the callers' loops move
  // on even over malformed text.
  if (extra < 0) return 0xFFFD;
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 bytes to follow.
  char32_t value = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // The byte that breaks a sequence is not consumed but read next as a lead: E2 41 gives U+FFFD,
    // then "A".
    if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0xFFFD;
    value = (value << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  }
  return value;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u32string CodePointsFromUtf8(const std::string& text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) out += NextCodePoint(text, i);
  return out;
}

template <class Unit>
std::string Utf8FromUtf16(std::basic_string_view<Unit> text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char16_t>(text[i]);
    const bool pair = c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() &&
                      static_cast<char16_t>(text[i + 1]) >= 0xDC00 && static_cast<char16_t>(text[i + 1]) < 0xE000;
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The increment skips the low half; a
    // surrogate without its partner goes on unchanged to AppendUtf8.
    if (pair) c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(text[++i]) - 0xDC00);
    AppendUtf8(out, c);
  }
  return out;
}

template <class Unit>
std::basic_string<Unit> Utf16FromUtf8(std::string_view text) {
  std::basic_string<Unit> out;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = NextCodePoint(text, i);
    if (c >= 0x10000) {
      out += static_cast<Unit>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<Unit>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<Unit>(c);
    }
  }
  return out;
}

// The template bodies are visible only here, so each unit type used elsewhere needs its
// instantiation in this file.
template std::string Utf8FromUtf16(std::u16string_view text);
template std::u16string Utf16FromUtf8<char16_t>(std::string_view text);

#ifdef _WIN32

template std::string Utf8FromUtf16(std::wstring_view text);
template std::wstring Utf16FromUtf8<wchar_t>(std::string_view text);

std::string Utf8FromNative(const NativeString& path) { return Utf8FromUtf16(std::wstring_view(path)); }

NativeString NativeFromUtf8(const std::string& text) { return Utf16FromUtf8<wchar_t>(text); }

size_t Utf16Length(const NativeString& path) { return path.size(); }

bool IsNativeSeparator(NativeChar c) { return c == L'\\' || c == L'/'; }

#else

std::string Utf8FromNative(const NativeString& path) { return path; }

NativeString NativeFromUtf8(const std::string& text) { return text; }

size_t Utf16Length(const NativeString& path) {
  size_t units = 0;
  for (size_t i = 0; i < path.size();) units += NextCodePoint(path, i) >= 0x10000 ? 2 : 1;
  return units;
}

bool IsNativeSeparator(NativeChar c) { return c == '/'; }

#endif

PathParts SplitPath(const NativeString& path) {
#ifdef _WIN32
  auto endsFolder = [](NativeChar c) { return IsNativeSeparator(c) || c == L':'; };
  // Takes the index of a separator, not the length of the folder.
  auto isRoot = [&](size_t separator) { return separator == 0 || path[separator - 1] == L':'; };
#else
  auto endsFolder = [](NativeChar c) { return IsNativeSeparator(c); };
  auto isRoot = [](size_t separator) { return separator == 0; };
#endif
  size_t nameStart = path.size();
  while (nameStart > 0 && !endsFolder(path[nameStart - 1])) --nameStart;
  size_t folderEnd = nameStart;
  // Drops one separator at most: "C:\dir\f" gives "C:\dir", while "C:\f" keeps "C:\". The ":" of
  // "C:name" is no separator and stays.
  if (folderEnd > 0 && IsNativeSeparator(path[folderEnd - 1]) && !isRoot(folderEnd - 1)) --folderEnd;
  return {path.substr(0, folderEnd), path.substr(nameStart)};
}

NativeString FolderHolding(const NativeString& path) {
  NativeString folder = SplitPath(path).folder;
  return folder.empty() ? NativeString(KVFS_NATIVE(".")) : folder;
}

bool MayBeShortName(const NativeString& path) {
  const NativeString name = SplitPath(path).name;
  const size_t dot = name.find('.');
  const size_t base = dot == NativeString::npos ? name.size() : dot;
  const size_t extension = dot == NativeString::npos ? 0 : name.size() - dot - 1;
  // Without a "~" find gives npos, which is never below base. The last test refuses a second dot,
  // as in "A~1.B.C", whose lengths alone would pass.
  return name.find('~') < base && base <= 8 && extension <= 3 && name.find('.', base + 1) == NativeString::npos;
}

}  // namespace kvfs
