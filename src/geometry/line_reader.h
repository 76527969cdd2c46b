// Line reading and text scanning for the OBJ and MTL importers, and the small string and
// path helpers the cache and statistics writers use.
//
// Lines are raw bytes: at most 255 characters and a zero byte in a caller-owned array of
// 256. A blank is any byte from 1 to 32. Scanners work on a cursor into a zero-terminated
// line, advance it on success and leave it unchanged on failure.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr uint32_t kLineReaderBufferBytes = 0x400000;  // 4 MiB
constexpr size_t kLineBytes = 256;                      // 255 characters + zero byte

class CLineReader {
 public:
  CLineReader() = default;
  virtual ~CLineReader();
  CLineReader(const CLineReader&) = delete;
  CLineReader& operator=(const CLineReader&) = delete;

  // Opens the file for binary reading with other writers denied and sizes the buffer to the
  // smaller of the file length and 4 MiB. False (and nothing changes) when it cannot be opened.
  bool Open(const std::wstring& path);
  // Stores the next line without its line end in line[0..255]. CR, LF, CR LF and LF CR end
  // one line; CR CR and LF LF end two. Sets atEnd when the input is exhausted; the line
  // during which that happens is still complete and must be processed.
  void ReadLine(char line[kLineBytes]);
  bool AtEnd() const { return atEnd; }

  FILE* file = nullptr;
  std::vector<uint8_t> buffer;
  uint32_t position = 0;
  uint32_t filled = 0;
  bool atEnd = true;

 private:
  bool Refill();
};

// Advances over bytes 1..32.
void SkipBlanks(const char*& cursor);
// True when the text at the cursor starts with keyword (case-insensitive) and the byte after
// it is not an ASCII letter or "_". The cursor is not moved.
bool MatchKeyword(const char* cursor, const char* keyword);
// Optional "-", then at least one digit; int32 arithmetic without overflow check; skips
// blanks after the number.
bool ReadInt(const char*& cursor, int32_t& value);
// Optional "-", digits and/or ".", fraction, lower-case "e" exponent, all in float32 steps;
// skips blanks after the number.
bool ReadFloat(const char*& cursor, float& value);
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
