/*
 * Converts CP1251 text to Unicode and back, and folds its case. Both directions go through
 * kUpperHalf: CharFromCp1251 indexes it and Cp1251FromChar searches it, while bytes below 0x80
 * stand for themselves. The string functions work one character at a time and differ in what they
 * do with one that has no counterpart: they put a substitute or give up the whole text.
 */
#include "archive/format/Cp1251.h"

#include <array>

namespace kvfs {

namespace {

// Unicode values of the bytes 0x80 to 0xFF; 0 marks 0x98, which has none.
constexpr std::array<char16_t, 128> kUpperHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 0x88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 0x98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // 0xA0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // 0xA8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // 0xB8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 0xC0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // 0xC8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 0xD0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // 0xD8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // 0xE0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // 0xE8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // 0xF0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // 0xF8
};

}  // namespace

std::optional<char32_t> CharFromCp1251(unsigned char byte) {
  if (byte < 0x80) return byte;
  char16_t c = kUpperHalf[byte - 0x80];
  if (c == 0) return std::nullopt;
  return c;
}

std::string Utf8FromCp1251(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char byte : text) AppendUtf8(out, CharFromCp1251(static_cast<unsigned char>(byte)).value_or(0xFFFD));
  return out;
}

std::string ShownName(std::string_view name) {
  std::string out;
  out.reserve(name.size() * 2);
  for (char byte : name) {
    const unsigned char b = static_cast<unsigned char>(byte);
    // Control bytes are tested before the conversion, since they do have characters and would pass
    // through it. 0x7F is not replaced.
    AppendUtf8(out, b < 0x20 ? char32_t{0xFFFD} : CharFromCp1251(b).value_or(0xFFFD));
  }
  return out;
}

std::optional<NativeString> NativeFromCp1251(std::string_view text) {
  NativeString out;
  out.reserve(text.size());
  for (char byte : text) {
    auto c = CharFromCp1251(static_cast<unsigned char>(byte));
    // No substitute here: two different names could otherwise become the same path.
    if (!c) return std::nullopt;
#ifdef _WIN32
    // The table's values fit in 16 bits, so one UTF-16 unit holds any character.
    out += static_cast<wchar_t>(*c);
#else
    AppendUtf8(out, *c);
#endif
  }
  return out;
}

// A linear search of 128 values. CaseKey avoids repeating it for each byte of a name by keeping a
// table of results.
std::optional<unsigned char> Cp1251FromChar(char32_t c) {
  if (c < 0x80) return static_cast<unsigned char>(c);
  for (size_t k = 0; k < kUpperHalf.size(); ++k) {
    if (kUpperHalf[k] != 0 && kUpperHalf[k] == c) return static_cast<unsigned char>(0x80 + k);
  }
  return std::nullopt;
}

std::optional<std::string> ExactCp1251FromUtf8(std::string_view text) {
  std::string out;
  for (char32_t c : CodePointsFromUtf8(std::string(text))) {
    std::optional<unsigned char> byte = Cp1251FromChar(c);
    // A single character outside the code page, such as U+00E9, rejects the whole text, where
    // Cp1251FromUtf8 would write "?".
    if (!byte) return std::nullopt;
    out += static_cast<char>(*byte);
  }
  return out;
}

std::string Cp1251FromUtf8(std::string_view text) {
  std::string out;
  for (char32_t c : CodePointsFromUtf8(std::string(text))) out += static_cast<char>(Cp1251FromChar(c).value_or('?'));
  return out;
}

char32_t UpperCase(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 0x20;
  if (c >= 0x0430 && c <= 0x044F) return c - 0x20;  // а to я
  // These capitals lie 0x50 lower, not 0x20: U+0451 becomes U+0401.
  if (c >= 0x0450 && c <= 0x045F) return c - 0x50;  // ѐ to џ: ё, ђ, ѓ, є, ѕ, і, ї, ј, љ, њ, ћ, ќ, ў, џ
  if (c == 0x0491) return 0x0490;                   // ґ
  return c;
}

std::string CaseKey(std::string_view cp1251) {
  // Built once, on the first call; the language makes other threads wait until it is ready. Byte
  // 0xE0 goes through U+0430 and U+0410 to 0xC0, and 0xB8 through U+0451 and U+0401 to 0xA8.
  static const std::array<unsigned char, 256> kCapitals = [] {
    std::array<unsigned char, 256> capitals{};
    for (size_t byte = 0; byte < capitals.size(); ++byte) {
      std::optional<char32_t> c = CharFromCp1251(static_cast<unsigned char>(byte));
      // 0x98 has no character and maps to itself, so names holding it can still be compared.
      capitals[byte] = c ? Cp1251FromChar(UpperCase(*c)).value_or(static_cast<unsigned char>(byte))
                         : static_cast<unsigned char>(byte);
    }
    return capitals;
  }();
  std::string key(cp1251);
  // The cast to unsigned keeps bytes from 0x80 up from becoming negative indexes where char is
  // signed.
  for (char& byte : key) byte = static_cast<char>(kCapitals[static_cast<unsigned char>(byte)]);
  return key;
}

}  // namespace kvfs
