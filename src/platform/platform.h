// Stand-ins for the system services the program uses: the debugger output channel, the
// high-resolution performance counter, and files and directories on "\"-separated paths.
//
// Paths throughout the program are wide strings with "\" separators, relative to the working
// directory. They are mapped to the native form (UTF-8, "/" separators) here, at the system
// call, and nowhere else.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Lets the compiler check a printf-style format (argument f) against its arguments (from a).
// The GNU rules on mingw-w64 too, whose C library formats with them (%zu, %lld).
#if defined(__MINGW32__)
#define PENUMBRIX_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define PENUMBRIX_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define PENUMBRIX_PRINTF_FORMAT(f, a)
#endif

namespace platform {

// --- debug output ---

// Writes text to the debugger channel: stderr, plus the capture sink when one is set.
// Text is written as given; callers add their own line ends.
void DebugOutputA(const char* text);
// Wide variant: code units above 255 are written as UTF-8.
void DebugOutputW(const wchar_t* text);

// --- formatted debug output ---

// The text of a printf format and its arguments, formatted with the C rules (snprintf) and
// whole: it is measured first, so no length of text is cut. Empty when the C library
// reports an error (a wide %ls argument it cannot convert).
std::string FormatText(const char* format, ...) PENUMBRIX_PRINTF_FORMAT(1, 2);
std::string FormatTextV(const char* format, va_list args);
// Writes FormatText(format, ...) to the debugger channel, as DebugOutputA does.
void DebugPrint(const char* format, ...) PENUMBRIX_PRINTF_FORMAT(1, 2);
// The same for a line that holds wide text (paths): pass each wide string through Utf8Text to
// a "%s". stderr and the capture sink get the formatted bytes; the debugger channel of a system
// with a wide one gets the wide text they encode, as DebugOutputW does.
void DebugPrintW(const char* format, ...) PENUMBRIX_PRINTF_FORMAT(1, 2);
// UTF-8 of wide text (a UTF-16 surrogate pair is one code point), as DebugOutputW writes it.
std::string Utf8Text(const std::wstring& text);

// Where a user reads the debugger channel, for texts that send them there: "on standard error"
// here, "in Visual Studio" on Windows.
const char* DebugOutputPlace();

// Receives every piece of debug output while set (tests); null removes it.
using DebugSink = std::function<void(const std::string& text)>;
void SetDebugSink(DebugSink sink);
// Stops (false) or restarts (true) the copy to stderr; the sink still receives everything.
void SetDebugEcho(bool echo);

// Test helper: captures debug output for the lifetime of the object, echo off.
class CDebugCapture {
 public:
  CDebugCapture();
  ~CDebugCapture();
  CDebugCapture(const CDebugCapture&) = delete;
  CDebugCapture& operator=(const CDebugCapture&) = delete;
  const std::string& Text() const { return text_; }
  void Clear() { text_.clear(); }

 private:
  std::string text_;
};

// --- clock ---

// Performance counter in ticks and its frequency in ticks per second (nanoseconds here).
int64_t QueryPerformanceCounter();
int64_t QueryPerformanceFrequency();
// Replaces the counter source (tests inject exact times); null restores the real clock.
using CounterSource = int64_t (*)();
void SetPerformanceCounterSource(CounterSource source);

// --- files ---

// The native form of a program path: "\" becomes "/", wide text becomes UTF-8.
std::string NativePath(const std::wstring& path);
std::string NativePath(const std::string& path);

// A program path as messages show it: every "\" becomes the system's separator ("/" here; on
// Windows the path stays as it is). No character set conversion.
std::wstring DisplayPath(const std::wstring& path);
std::string DisplayPath(const std::string& path);

// Opens a file; mode as fopen. Other writers are denied where the system supports it
// (advisory on POSIX). Null when the file cannot be opened; for reading ("r" modes) also when
// the path is not a regular file (a FIFO, a device, a folder), without waiting on it.
FILE* OpenFile(const std::wstring& path, const char* mode);
// The same for a narrow path whose bytes go to the system as they are (include names).
FILE* OpenFile(const std::string& path, const char* mode);
// Length in bytes of the file at the path, -1 when it cannot be opened.
int64_t FileLength(const std::wstring& path);
bool PathExists(const std::wstring& path);
bool IsDirectory(const std::wstring& path);
// Creates one directory (its parent must exist). False on failure, also when it exists.
bool CreateDirectory(const std::wstring& path);
// Creates a new file for writing in binary mode, failing (errno EEXIST) when the path exists in
// any form, a dangling link included: the existing file is never opened or truncated. Other
// writers are denied as for OpenFile. Null on failure.
FILE* CreateNewFile(const std::wstring& path);
// The path for std::filesystem calls: UTF-8 on POSIX, the wide text itself on Windows (whose
// narrow paths would be read in the ANSI code page).
std::filesystem::path FileSystemPath(const std::wstring& path);
// Modification time in the system's own units and precision (nanoseconds on POSIX, 100 ns
// on Windows). False when the file cannot be examined.
bool FileModificationTime(const std::wstring& path, int64_t& time);
// Sets the modification time, in the units FileModificationTime gives. False on failure.
bool SetFileModificationTime(const std::wstring& path, int64_t time);
// Removes a file that no process has open through OpenFile/CreateNewFile (a writer that was
// killed leaves its file unused). False when it is in use or cannot be removed.
bool RemoveFileIfUnused(const std::wstring& path);
// The text of the C library's error number (strerror), for messages.
std::string ErrorText(int error);
// Why a file could not be created at path, for messages, given the C library's error number
// of the attempt: its folder is a file, its folder is missing (could not be created), or the
// error's text.
std::wstring CreateFailureText(const std::wstring& path, int error);
// Command-line argument index of main's argv as a wide string: its bytes read as UTF-8 on
// POSIX (a byte that is not UTF-8 stays a code unit of its own value), the wide command line
// on Windows (whose narrow argv is in the ANSI code page).
std::wstring CommandLineArgument(char** argv, int index);
// Directory of the running executable, native form, empty when unknown.
std::string ExecutableDirectory();
// The width in columns of the terminal or console that `file` writes to; 0 when it is not one.
int TerminalColumns(FILE* file);

}  // namespace platform
