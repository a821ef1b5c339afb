#include "io/NativePath.h"

namespace kvfs {

namespace {

// Decodes one code point from UTF-8; malformed bytes decode as U+FFFD.
char32_t NextCodePoint(const std::string& text, size_t& i) {
  unsigned char lead = static_cast<unsigned char>(text[i++]);
  int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  char32_t value = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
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

#ifdef _WIN32

std::string Utf8FromNative(const NativeString& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    char32_t c = path[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < path.size() && path[i + 1] >= 0xDC00 && path[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (path[++i] - 0xDC00);
    }
    AppendUtf8(out, c);
  }
  return out;
}

NativeString NativeFromUtf8(const std::string& text) {
  NativeString out;
  for (size_t i = 0; i < text.size();) {
    char32_t c = NextCodePoint(text, i);
    if (c >= 0x10000) {
      out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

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
  auto isRoot = [&](size_t separator) { return separator == 0 || path[separator - 1] == L':'; };
#else
  auto endsFolder = [](NativeChar c) { return IsNativeSeparator(c); };
  auto isRoot = [](size_t separator) { return separator == 0; };
#endif
  size_t nameStart = path.size();
  while (nameStart > 0 && !endsFolder(path[nameStart - 1])) --nameStart;
  size_t folderEnd = nameStart;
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
  return name.find('~') < base && base <= 8 && extension <= 3 && name.find('.', base + 1) == NativeString::npos;
}

}  // namespace kvfs
