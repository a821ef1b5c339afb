#pragma once

#include <string>
#include <string_view>

namespace kvfs {

// A path in the operating system's own form: UTF-16 for Windows' wide API,
// UTF-8 bytes on POSIX systems. Paths that come from the system stay in this
// form end to end; archive names are converted into it (see archive/format/Cp1251.h).
#ifdef _WIN32
using NativeString = std::wstring;
using NativeChar = wchar_t;
#define KVFS_NATIVE(text) L##text
constexpr NativeChar kNativeSeparator = L'\\';
#else
using NativeString = std::string;
using NativeChar = char;
#define KVFS_NATIVE(text) text
constexpr NativeChar kNativeSeparator = '/';
#endif

std::string Utf8FromNative(const NativeString& path);
NativeString NativeFromUtf8(const std::string& text);

// Appends one code point to UTF-8 text.
void AppendUtf8(std::string& out, char32_t c);

// The code points of UTF-8 text; malformed bytes decode as U+FFFD.
std::u32string CodePointsFromUtf8(const std::string& text);

// UTF-16 text (Windows' wide API, the plugin interface's wide texts) as
// UTF-8 and back, in 16-bit units of type Unit (wchar_t on Windows,
// char16_t). A lone surrogate is kept as the three bytes of its own code
// point and comes back as itself: a Windows file name may hold one, and
// kvfs.exe turns its arguments into UTF-8 and back before it opens them.
// Malformed UTF-8 reads as U+FFFD.
template <class Unit>
std::string Utf8FromUtf16(std::basic_string_view<Unit> text);
template <class Unit>
std::basic_string<Unit> Utf16FromUtf8(std::string_view text);

// The number of UTF-16 code units the path takes: the measure of the
// 259-character limit on every system.
size_t Utf16Length(const NativeString& path);

// True for the separators of native paths: "\\" and "/" on Windows, "/" on POSIX.
bool IsNativeSeparator(NativeChar c);

// A path as the folder that holds it and its last component, by the one
// rule of the system: on Windows "\\", "/" and a drive's ":" ("C:name") end
// the folder, on POSIX "/". The folder keeps a root's separator ("/",
// "C:\\") and is empty for a bare name; the name is empty after a trailing
// separator.
struct PathParts {
  NativeString folder;
  NativeString name;
};
PathParts SplitPath(const NativeString& path);

// The folder in which the system resolves a path's last component: the
// folder that SplitPath gives, or "." for a bare name.
NativeString FolderHolding(const NativeString& path);

// Whether the last component of a path has the form of a short (8.3) name
// that Windows or ntfs-3g may resolve to a file of another, long name: at
// most 8 characters, a dot and at most 3, with a "~" (TEXTUR~1.DDS, or the
// hashed TE1A2B~1.DDS; Wine's are like TEXT~RB3.DDS). Only such names need
// a look at what they reach; a short name set by hand without a "~" is not
// seen.
bool MayBeShortName(const NativeString& path);

}  // namespace kvfs
