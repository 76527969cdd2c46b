// The system services on Win32: OutputDebugString (and stderr when there is one), the
// performance counter, and files on native "\" paths through the wide API.
#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <shellapi.h>  // after windows.h, whose types it uses

#include <cstring>

// platform.h declares platform::CreateDirectory; the Win32 header's macro of that name would
// rename the definitions below.
#undef CreateDirectory

#include "platform/platform_internal.h"

namespace platform {

namespace {

// True when the process has a standard error stream: a console, a pipe or a file (a console
// program, or a GUI program started with its streams redirected).
bool HasStandardError() {
  static const bool has = [] {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
  }();
  return has;
}

// The path as the wide Win32 calls take it: "/" becomes "\".
std::wstring NativeWide(const std::wstring& path) {
  std::wstring out = path;
  for (wchar_t& c : out)
    if (c == L'/') c = L'\\';
  return out;
}

std::wstring WidenAscii(const char* text) {
  std::wstring out;
  for (const char* p = text; *p; ++p) out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  return out;
}

}  // namespace

namespace internal {

void WriteDebugChannel(const char* utf8, const wchar_t* wide) {
  if (wide) {
    OutputDebugStringW(wide);
  } else {
    OutputDebugStringA(utf8);
  }
  if (HasStandardError()) {
    fputs(utf8, stderr);
    fflush(stderr);
  }
}

int64_t SystemPerformanceCounter() {
  LARGE_INTEGER counter;
  ::QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

}  // namespace internal

const char* DebugOutputPlace() { return "in Visual Studio"; }

int64_t QueryPerformanceFrequency() {
  static const int64_t frequency = [] {
    LARGE_INTEGER value;
    ::QueryPerformanceFrequency(&value);
    return static_cast<int64_t>(value.QuadPart);
  }();
  return frequency;
}

std::string NativePath(const std::wstring& path) { return internal::Utf8(NativeWide(path)); }

std::string NativePath(const std::string& path) {
  std::string out = path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

FILE* OpenFile(const std::wstring& path, const char* mode) {
  // Readers and writers alike deny other writers while the file is open.
  return _wfsopen(NativeWide(path).c_str(), WidenAscii(mode).c_str(), _SH_DENYWR);
}

FILE* OpenFile(const std::string& path, const char* mode) {
  return _fsopen(NativePath(path).c_str(), mode, _SH_DENYWR);
}

int64_t FileLength(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(NativeWide(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

FILE* CreateNewFile(const std::wstring& path) {
  // msvcrt's "x" mode flag is not honoured (an existing file is truncated): create with
  // _O_EXCL, which fails with EEXIST on an existing name.
  const int descriptor = _wsopen(NativeWide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                                 _SH_DENYWR, _S_IREAD | _S_IWRITE);
  if (descriptor < 0) return nullptr;
  FILE* file = _fdopen(descriptor, "wb");
  if (!file) _close(descriptor);
  return file;
}

std::filesystem::path FileSystemPath(const std::wstring& path) {
  return std::filesystem::path(NativeWide(path));
}

bool FileModificationTime(const std::wstring& path, int64_t& time) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(NativeWide(path).c_str(), GetFileExInfoStandard, &data)) return false;
  time = static_cast<int64_t>((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                              data.ftLastWriteTime.dwLowDateTime);
  return true;
}

bool SetFileModificationTime(const std::wstring& path, int64_t time) {
  HANDLE file = CreateFileW(NativeWide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME written;
  written.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(time) & 0xFFFFFFFFu);
  written.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(time) >> 32);
  const bool ok = SetFileTime(file, nullptr, nullptr, &written) != 0;
  CloseHandle(file);
  return ok;
}

bool RemoveFileIfUnused(const std::wstring& path) {
  // A file open through OpenFile is not shared for deletion: DeleteFileW fails while it is.
  return DeleteFileW(NativeWide(path).c_str()) != 0;
}

std::string ErrorText(int error) { return strerror(error); }

std::wstring CommandLineArgument(char** argv, int index) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::wstring out;
  if (wide && index >= 0 && index < count) {
    out = wide[index];
  } else {
    for (const char* p = argv[index]; *p; ++p) out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  }
  if (wide) LocalFree(wide);
  return out;
}

bool PathExists(const std::wstring& path) {
  return GetFileAttributesW(NativeWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(NativeWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateDirectory(const std::wstring& path) {
  return CreateDirectoryW(NativeWide(path).c_str(), nullptr) != 0;
}

std::string ExecutableDirectory() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return {};
  std::wstring path(buffer, n);
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return {};
  path.resize(slash);
  // The narrow form the C runtime's file calls take: the active code page.
  const int bytes = WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return {};
  std::string out(static_cast<size_t>(bytes - 1), '\0');
  WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, out.data(), bytes, nullptr, nullptr);
  return out;
}

int TerminalColumns(FILE* file) {
  if (!file) return 0;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace platform
