#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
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

FILE* CreateNewFile(const std::wstring& path) {
  const int descriptor = open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) return nullptr;
  FILE* file = fdopen(descriptor, "wb");
  if (!file) {
    const int error = errno;
    close(descriptor);
    errno = error;
    return nullptr;
  }
  flock(descriptor, LOCK_SH | LOCK_NB);
  return file;
}

std::filesystem::path FileSystemPath(const std::wstring& path) {
  return std::filesystem::path(NativePath(path));
}

bool FileModificationTime(const std::wstring& path, int64_t& time) {
  struct stat st;
  if (stat(NativePath(path).c_str(), &st) != 0) return false;
  time = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

bool SetFileModificationTime(const std::wstring& path, int64_t time) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays
  int64_t seconds = time / 1000000000, nanoseconds = time % 1000000000;
  if (nanoseconds < 0) {
    nanoseconds += 1000000000;
    seconds -= 1;
  }
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(nanoseconds);
  return utimensat(AT_FDCWD, NativePath(path).c_str(), times, 0) == 0;
}

bool RemoveFileIfUnused(const std::wstring& path) {
  // Every file OpenFile opens holds a shared lock while it is open; an exclusive lock that
  // can be taken at once means nobody has it open.
  const std::string native = NativePath(path);
  const int descriptor = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (descriptor < 0) return false;
  const bool unused = flock(descriptor, LOCK_EX | LOCK_NB) == 0;
  const bool removed = unused && unlink(native.c_str()) == 0;
  close(descriptor);
  return removed;
}

std::string ErrorText(int error) { return std::strerror(error); }

std::wstring CommandLineArgument(char** argv, int index) {
  const auto* p = reinterpret_cast<const unsigned char*>(argv[index]);
  std::wstring out;
  while (*p) {
    const unsigned char lead = *p;
    const int extra = lead >= 0xF0 && lead < 0xF5   ? 3
                      : lead >= 0xE0                ? 2
                      : lead >= 0xC2 && lead < 0xE0 ? 1
                                                    : 0;
    uint32_t c = extra == 3 ? lead & 0x07u : extra == 2 ? lead & 0x0Fu : lead & 0x1Fu;
    int k = 1;
    for (; extra > 0 && k <= extra && (p[k] & 0xC0) == 0x80; ++k) c = (c << 6) | (p[k] & 0x3Fu);
    const bool valid = extra > 0 && k == extra + 1 &&
                       c >= (extra == 1   ? 0x80u
                             : extra == 2 ? 0x800u
                                          : 0x10000u) &&
                       c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    if (valid) {
      out += static_cast<wchar_t>(c);
      p += extra + 1;
    } else {
      out += static_cast<wchar_t>(lead);
      p += 1;
    }
  }
  return out;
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

int TerminalColumns(FILE* file) {
  winsize size{};
  return file && ioctl(fileno(file), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

}  // namespace platform
