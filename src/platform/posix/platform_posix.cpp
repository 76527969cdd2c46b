#include "platform/platform.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <mutex>

namespace platform {

namespace {

std::mutex g_debugMutex;
DebugSink g_debugSink;
bool g_debugEcho = true;
CounterSource g_counterSource = nullptr;

void AppendUtf8(std::string& out, uint32_t c) {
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
    out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

void DebugOutputA(const char* text) {
  if (!text) return;
  std::lock_guard<std::mutex> lock(g_debugMutex);
  if (g_debugEcho) {
    fputs(text, stderr);
    fflush(stderr);
  }
  if (g_debugSink) g_debugSink(text);
}

void DebugOutputW(const wchar_t* text) {
  if (!text) return;
  std::string utf8;
  for (const wchar_t* p = text; *p; ++p) AppendUtf8(utf8, static_cast<uint32_t>(*p));
  DebugOutputA(utf8.c_str());
}

void SetDebugSink(DebugSink sink) {
  std::lock_guard<std::mutex> lock(g_debugMutex);
  g_debugSink = std::move(sink);
}

void SetDebugEcho(bool echo) {
  std::lock_guard<std::mutex> lock(g_debugMutex);
  g_debugEcho = echo;
}

CDebugCapture::CDebugCapture() {
  SetDebugEcho(false);
  SetDebugSink([this](const std::string& text) { text_ += text; });
}

CDebugCapture::~CDebugCapture() {
  SetDebugSink(nullptr);
  SetDebugEcho(true);
}

int64_t QueryPerformanceCounter() {
  if (g_counterSource) return g_counterSource();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t QueryPerformanceFrequency() { return 1000000000; }

void SetPerformanceCounterSource(CounterSource source) { g_counterSource = source; }

std::string NativePath(const std::wstring& path) {
  std::string out;
  out.reserve(path.size());
  for (wchar_t c : path) AppendUtf8(out, c == L'\\' ? '/' : static_cast<uint32_t>(c));
  return out;
}

std::string NativePath(const std::string& path) {
  std::string out = path;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

FILE* OpenFile(const std::wstring& path, const char* mode) {
  FILE* file = fopen(NativePath(path).c_str(), mode);
  if (file) {
    // Deny other writers where every party asks: an advisory shared lock. A file that is
    // already locked exclusively by a writer still opens; the lock is best effort.
    flock(fileno(file), LOCK_SH | LOCK_NB);
  }
  return file;
}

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
