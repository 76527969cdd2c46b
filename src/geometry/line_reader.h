// Line reading and text scanning for the OBJ and MTL importers, and the small string and
// path helpers the cache and statistics writers use.
//
// Lines are raw bytes: at most 255 characters and a zero byte in a caller-owned array of
// 256. A blank is any byte from 1 to 32. Scanners work on a cursor into a zero-terminated
// line, advance it on success and leave it unchanged on failure.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

constexpr uint32_t kLineReaderBufferBytes = 0x400000;  // 4 MiB
constexpr size_t kLineBytes = 256;                     // 255 characters + zero byte

class CLineReader {
 public:
  CLineReader() = default;
  virtual ~CLineReader();
  CLineReader(const CLineReader&) = delete;
  CLineReader& operator=(const CLineReader&) = delete;

  // Opens the file for binary reading with other writers denied and sizes the buffer to the
  // smaller of the file length and 4 MiB. False (and nothing changes) when it cannot be
  // opened or is no regular file (a folder). A file already open is closed first.
  bool Open(const std::wstring& path);
  // Stores the next line without its line end in line[0..255]. CR, LF, CR LF and LF CR end
  // one line; CR CR and LF LF end two. Sets the end flag (AtEnd) when the input is exhausted; the line
  // during which that happens is still complete and must be processed. A line longer than
  // 255 bytes is cut to its first 255 and sets LastLineCut.
  void ReadLine(char line[kLineBytes]);
  bool AtEnd() const { return atEnd_; }

  FILE* File = nullptr;
  std::vector<uint8_t> Buffer;
  uint32_t Position = 0;
  uint32_t Filled = 0;
  // The last line ReadLine returned was longer than 255 bytes (its rest was dropped).
  bool LastLineCut = false;

 private:
  bool Refill();

  bool atEnd_ = true;
};

// Advances over bytes 1..32.
inline void SkipBlanks(const char*& cursor);
// True when the text at the cursor starts with keyword (case-insensitive) and the byte after
// it is not an ASCII letter or "_". The cursor is not moved.
inline bool MatchKeyword(const char* cursor, const char* keyword);
// Optional "-", then at least one digit; int32 arithmetic without overflow check (wrapping);
// skips blanks after the number.
inline bool ReadInt(const char*& cursor, int32_t& value);
// ReadInt that also tells whether the digits as written lie outside the signed 32-bit range,
// in either sign: the magnitude is what is accumulated, so -2147483648 (whose magnitude
// overflows) is outside like 2147483648. The value is the wrapped one ReadInt gives.
inline bool ReadInt(const char*& cursor, int32_t& value, bool& outOfRange);
// Optional "-", digits and/or ".", fraction, lower-case "e" exponent, all in float32 steps;
// skips blanks after the number.
inline bool ReadFloat(const char*& cursor, float& value);
// ReadFloat without the blanks skipped afterwards: the cursor stops on the first byte after
// the number.
inline bool ReadFloatDigits(const char*& cursor, float& value);
// The first CR or LF byte in [begin, end), or end when there is none.
inline const uint8_t* FindLineEnd(const uint8_t* begin, const uint8_t* end);
// Copies count bytes (at most 255) from source to line and stores the zero byte after them.
// May copy up to 7 bytes more from before sourceEnd into the rest of the line array.
inline void CopyLine(char line[kLineBytes], const uint8_t* source, const uint8_t* sourceEnd, size_t count);
// Bytes up to the first byte of 32 or less; no blanks skipped afterwards.
void ReadToken(const char*& cursor, std::string& token);
void ReadTokenWide(const char*& cursor, std::wstring& token);

// The path before its last "\" or "/", without the separator; empty when there is none.
std::wstring DirectoryOf(const std::wstring& path);
// Byte -> code unit of the same value.
std::wstring WidenText(const std::string& text);
// Code units above 255 become "?"; others the byte of the same value.
std::string NarrowText(const std::wstring& text);
// Creates every missing directory on the directory part of a file path; failures ignored.
void EnsurePathDirectories(const std::wstring& path);
// swprintf into a zeroed buffer of 5120 wide characters (C rules, "%ls" for wide strings).
std::wstring FormatWide(const wchar_t* format, ...);

// --- inline definitions of the scanners (they run for every number of a file) ---

// ReadFloat runs three times per vertex line; left to itself the compiler keeps it a call.
#if defined(__GNUC__)
#define PENUMBRIX_SCANNER_INLINE __attribute__((always_inline)) inline
#else
#define PENUMBRIX_SCANNER_INLINE inline
#endif

namespace line_reader_detail {

inline bool IsBlank(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return b >= 1 && b <= 32;
}
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// scale after k fraction digits: 0.1, then times 0.1 per digit, each step in float32.
constexpr int kFractionScales = 48;
struct SFractionScales {
  float Scale[kFractionScales];
  constexpr SFractionScales() : Scale() {
    float s = 0.1f;
    for (int k = 0; k < kFractionScales; ++k) {
      Scale[k] = s;
      s = s * 0.1f;
    }
  }
};
inline constexpr SFractionScales kScales{};

// digit x scale for the first fraction digits, the product each fraction step adds.
struct SFractionTerms {
  float Term[kFractionScales][10];
  constexpr SFractionTerms() : Term() {
    for (int k = 0; k < kFractionScales; ++k)
      for (int d = 0; d < 10; ++d) Term[k][d] = static_cast<float>(d) * kScales.Scale[k];
  }
};
inline constexpr SFractionTerms kTerms{};

}  // namespace line_reader_detail

inline void SkipBlanks(const char*& cursor) {
  while (line_reader_detail::IsBlank(*cursor)) ++cursor;
}

inline bool MatchKeyword(const char* cursor, const char* keyword) {
  using line_reader_detail::LowerAscii;
  size_t i = 0;
  for (; keyword[i] != 0; ++i) {
    if (cursor[i] == 0 || LowerAscii(cursor[i]) != LowerAscii(keyword[i])) return false;
  }
  const char after = cursor[i];
  const bool letter = (after >= 'a' && after <= 'z') || (after >= 'A' && after <= 'Z');
  return !letter && after != '_';
}

inline bool ReadInt(const char*& cursor, int32_t& value, bool& outOfRange) {
  using line_reader_detail::IsDigit;
  const char* p = cursor;
  const bool negative = (*p == '-');
  if (negative) ++p;
  uint32_t digit = static_cast<uint32_t>(static_cast<unsigned char>(*p)) - '0';
  if (digit > 9) return false;
  // The exact magnitude while it stays below 2^31; past that only the wrapping 32-bit value
  // is kept (a number too large for int32 wraps instead of trapping).
  constexpr uint64_t kLimit = uint64_t{1} << 31;
  uint64_t exact = digit;
  outOfRange = false;
  while ((digit = static_cast<uint32_t>(static_cast<unsigned char>(*++p)) - '0') <= 9) {
    exact = exact * 10u + digit;
    if (exact >= kLimit) {
      outOfRange = true;
      uint32_t wrapped = static_cast<uint32_t>(exact);
      while ((digit = static_cast<uint32_t>(static_cast<unsigned char>(*++p)) - '0') <= 9)
        wrapped = wrapped * 10u + digit;
      exact = wrapped;
      break;
    }
  }
  uint32_t v = static_cast<uint32_t>(exact);
  if (negative) v = 0u - v;
  value = static_cast<int32_t>(v);
  cursor = p;
  SkipBlanks(cursor);
  return true;
}

inline bool ReadInt(const char*& cursor, int32_t& value) {
  bool outOfRange = false;
  return ReadInt(cursor, value, outOfRange);
}

PENUMBRIX_SCANNER_INLINE bool ReadFloatDigits(const char*& cursor, float& value) {
  using line_reader_detail::IsDigit;
  const char* p = cursor;
  const bool negative = (*p == '-');
  if (negative) ++p;
  if (!IsDigit(*p) && *p != '.') return false;
  // Integer part, v = v x 10 + digit in float32. Up to seven digits every step is exact
  // (below 2^24), so those are summed as an integer and converted once.
  uint32_t whole = 0;
  for (int digits = 0; digits < 7 && IsDigit(*p); ++digits)
    whole = whole * 10u + static_cast<uint32_t>(*p++ - '0');
  float v = static_cast<float>(whole);
  while (IsDigit(*p)) v = v * 10.0f + static_cast<float>(*p++ - '0');
  if (*p == '.') {
    ++p;
    // v = digit * scale + v with scale = 0.1, 0.01, ... in float32 steps; the first scales
    // come from a table built with the same steps.
    int k = 0;
    for (; k < line_reader_detail::kFractionScales && IsDigit(*p); ++k)
      v = line_reader_detail::kTerms.Term[k][*p++ - '0'] + v;
    if (IsDigit(*p)) {
      float scale = line_reader_detail::kScales.Scale[line_reader_detail::kFractionScales - 1] * 0.1f;
      while (IsDigit(*p)) {
        v = static_cast<float>(*p++ - '0') * scale + v;
        scale = scale * 0.1f;
      }
    }
  }
  if (negative) v = -v;
  if (*p == 'e') {
    ++p;
    const bool negativeExponent = (*p == '-');
    if (negativeExponent) ++p;
    float e = 0.0f;
    while (IsDigit(*p)) e = e * 10.0f + static_cast<float>(*p++ - '0');
    if (negativeExponent) e = -e;
    v = v * static_cast<float>(std::pow(10.0, static_cast<double>(e)));
  }
  value = v;
  cursor = p;
  return true;
}

PENUMBRIX_SCANNER_INLINE bool ReadFloat(const char*& cursor, float& value) {
  if (!ReadFloatDigits(cursor, value)) return false;
  SkipBlanks(cursor);
  return true;
}

inline const uint8_t* FindLineEnd(const uint8_t* begin, const uint8_t* end) {
  const uint8_t* p = begin;
#if defined(__SSE2__)
  // Sixteen bytes at a time: one compare for each line end byte.
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned flags = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr))));
    if (flags) return p + std::countr_zero(flags);
    p += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: flag bytes equal to LF or CR. The lowest flag is exact (false
    // flags only appear above a true one), which is the one taken.
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    while (end - p >= 8) {
      uint64_t word;
      memcpy(&word, p, 8);
      const uint64_t lf = word ^ (kOnes * '\n'), cr = word ^ (kOnes * '\r');
      const uint64_t flags = ((lf - kOnes) & ~lf & kHigh) | ((cr - kOnes) & ~cr & kHigh);
      if (flags) return p + (std::countr_zero(flags) >> 3);
      p += 8;
    }
  }
  while (p < end && *p != '\r' && *p != '\n') ++p;
  return p;
}

inline void CopyLine(char line[kLineBytes], const uint8_t* source, const uint8_t* sourceEnd, size_t count) {
  // Whole words while they stay inside both arrays; short lines are the rule, and a
  // variable-length memcpy costs more than the copy itself.
  const size_t words = (count + 7) / 8;
  if (static_cast<size_t>(sourceEnd - source) >= words * 8) {
    for (size_t w = 0; w < words; ++w) memcpy(line + 8 * w, source + 8 * w, 8);
  } else {
    for (size_t i = 0; i < count; ++i) line[i] = static_cast<char>(source[i]);
  }
  line[count] = 0;
}
