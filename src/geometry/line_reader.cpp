/*
 * Reads a file line by line through a refillable block buffer, and supplies small token, text and
 * path helpers. Open must succeed before ReadLine yields anything, since the reader starts in the
 * end state. ReadLine consumes Buffer between Position and Filled and calls Refill when they meet;
 * only an empty refill sets the end flag. The helpers after the reader share no state with it.
 */
#include "geometry/line_reader.h"

#include <cstdarg>
#include <cwchar>

#include "platform/platform.h"

// --- line reader ---

CLineReader::~CLineReader() {
  if (File) fclose(File);
}

bool CLineReader::Open(const std::wstring& path) {
  // OpenFile refuses anything but a regular file before reading (a FIFO would block here).
  FILE* opened = platform::OpenFile(path, "rb");
  if (!opened) return false;
  const int64_t length = platform::FileLength(path);
  if (length < 0) {
    fclose(opened);
    return false;
  }
  // The previous file is closed only once the new one is open and its length known, so a failed
  // Open leaves the reader as it was.
  if (File) fclose(File);
  File = opened;
  const uint64_t size = static_cast<uint64_t>(length);
  // An empty file gives an empty buffer; the first ReadLine then returns an empty line and sets
  // the end flag.
  Buffer.assign(size < kLineReaderBufferBytes ? static_cast<size_t>(size) : size_t{kLineReaderBufferBytes},
                0);
  Position = 0;
  Filled = 0;
  atEnd_ = false;
  return true;
}

bool CLineReader::Refill() {
  size_t got = 0;
  if (File && !Buffer.empty()) got = fread(Buffer.data(), 1, Buffer.size(), File);
  Filled = static_cast<uint32_t>(got);
  Position = 0;
  if (Filled == 0) {
    atEnd_ = true;
    return false;
  }
  return true;
}

void CLineReader::ReadLine(char line[kLineBytes]) {
  size_t stored = 0;
  LastLineCut = false;
  while (!atEnd_) {
    if (Position >= Filled && !Refill()) break;
    // Copy the run of bytes up to the next line end byte; the part of a long line beyond
    // 255 bytes is read and dropped.
    const uint8_t* start = Buffer.data() + Position;
    const uint8_t* end = Buffer.data() + Filled;
    const uint8_t* scan = FindLineEnd(start, end);
    size_t take = static_cast<size_t>(scan - start);
    // With 250 bytes stored and a run of 20, only 5 are taken; Position still moves past the whole
    // run.
    if (take > kLineBytes - 1 - stored) {
      take = kLineBytes - 1 - stored;
      LastLineCut = true;
    }
    // CopyLine may write a few bytes beyond the count, which fits only from the array's start; a
    // continuation after a refill goes byte by byte.
    if (stored == 0) {
      CopyLine(line, start, end, take);
    } else {
      for (size_t i = 0; i < take; ++i) line[stored + i] = static_cast<char>(start[i]);
    }
    stored += take;
    Position = static_cast<uint32_t>(scan - Buffer.data());
    if (scan == end) continue;
    // A line end byte: a following byte of the other kind belongs to the same line end.
    const uint8_t taken = *scan;
    ++Position;
    // The pair may straddle two buffer fills. If nothing follows, the end flag is set here, so a
    // final line end produces no extra empty line.
    if (Position >= Filled && !Refill()) break;
    const uint8_t next = Buffer[Position];
    if (next != taken && (next == '\r' || next == '\n')) ++Position;
    break;
  }
  line[stored] = 0;
}

// --- scanners ---

void ReadToken(const char*& cursor, std::string& token) {
  token.clear();
  const char* start = cursor;
  while (static_cast<unsigned char>(*cursor) > 32) ++cursor;
  token.assign(start, static_cast<size_t>(cursor - start));
}

void ReadTokenWide(const char*& cursor, std::wstring& token) {
  token.clear();
  while (static_cast<unsigned char>(*cursor) > 32) {
    token.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*cursor)));
    ++cursor;
  }
}

// --- path and text helpers ---

std::wstring DirectoryOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring WidenText(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (char c : text) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return out;
}

std::string NarrowText(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    // Unsigned, so a negative wchar_t also becomes "?".
    const uint32_t unit = static_cast<uint32_t>(c);
    out.push_back(unit > 255 ? '?' : static_cast<char>(static_cast<unsigned char>(unit)));
  }
  return out;
}

void EnsurePathDirectories(const std::wstring& path) {
  const std::wstring directory = DirectoryOf(path);
  std::wstring prefix;
  prefix.reserve(directory.size());
  auto ensure = [&prefix]() {
    if (prefix.empty()) return;
    if (!platform::PathExists(prefix) || !platform::IsDirectory(prefix)) platform::CreateDirectory(prefix);
  };
  // For "a/b/c.obj" this ensures "a", then "a/b", parents first; a leading separator leaves the
  // prefix empty and is skipped.
  for (wchar_t c : directory) {
    if (c == L'\\' || c == L'/') ensure();
    prefix.push_back(c);
  }
  ensure();
}

std::wstring FormatWide(const wchar_t* format, ...) {
  constexpr size_t kFormatChars = 5120;
  std::wstring buffer(kFormatChars, L'\0');
  va_list args;
  va_start(args, format);
  vswprintf(buffer.data(), kFormatChars, format, args);
  va_end(args);
  // Guarantees that wcslen stops inside the buffer.
  buffer[kFormatChars - 1] = L'\0';
  buffer.resize(wcslen(buffer.c_str()));
  return buffer;
}
