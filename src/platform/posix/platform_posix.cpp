#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace platform {

namespace internal {

// The debugger channel here is stderr.
void WriteDebugChannel(const char* utf8, const wchar_t*) {
  fputs(utf8, stderr);
  fflush(stderr);
}

int64_t SystemPerformanceCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace internal

const char* DebugOutputPlace() { return "on standard error"; }

int64_t QueryPerformanceFrequency() { return 1000000000; }

std::string NativePath(const std::wstring& path) {
  std::string out;
  out.reserve(path.size());
  for (wchar_t c : path) internal::AppendUtf8(out, c == L'\\' ? '/' : static_cast<uint32_t>(c));
  return out;
}

std::string NativePath(const std::string& path) {
  std::string out = path;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

namespace {

// Only a regular file is opened for reading: the open itself would wait for a writer on a FIFO
// (and every read after it), and a folder or a device has no length. The file is opened without
// waiting and looked at through the handle before anything reads it.
FILE* OpenForReading(const std::string& native, const char* mode) {
  const int fd = open(native.c_str(), (std::strchr(mode, '+') ? O_RDWR : O_RDONLY) | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* file = fdopen(fd, mode);
  if (!file) close(fd);
  return file;
}

FILE* OpenNative(const std::string& native, const char* mode) {
  FILE* file = mode[0] == 'r' ? OpenForReading(native, mode) : fopen(native.c_str(), mode);
  if (file) {
    // Deny other writers where every party asks: an advisory shared lock. A file that is
    // already locked exclusively by a writer still opens; the lock is best effort.
    flock(fileno(file), LOCK_SH | LOCK_NB);
  }
  return file;
}

}  // namespace

FILE* OpenFile(const std::wstring& path, const char* mode) { return OpenNative(NativePath(path), mode); }

FILE* OpenFile(const std::string& path, const char* mode) { return OpenNative(NativePath(path), mode); }

int64_t FileLength(const std::wstring& path) {
  struct stat st;
  if (stat(NativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool PathExists(const std::wstring& path) { return access(NativePath(path).c_str(), F_OK) == 0; }

bool IsDirectory(const std::wstring& path) {
  struct stat st;
  return stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDirectory(const std::wstring& path) { return mkdir(NativePath(path).c_str(), 0777) == 0; }

std::string ExecutableDirectory() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace platform
