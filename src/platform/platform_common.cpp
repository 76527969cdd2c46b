// The system-independent part of platform.h: debug output routing (echo, sink, capture), the
// injectable counter source, UTF-8 conversion, formatted debug output and the reading of the
// huge-page setting.
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "platform/platform.h"
#include "platform/platform_internal.h"

namespace platform {

namespace internal {

// Surrogate values are not refused: a lone one is written as three bytes, which WideFromUtf8 turns
// back into the same value. For example 0x20AC gives E2 82 AC.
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
    // The mask keeps bits 18 to 20, so a value from 0x200000 up loses its higher bits here.
    out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Utf8(const wchar_t* text) {
  std::string out;
  if (!text) return out;
  for (const wchar_t* p = text; *p; ++p) {
    uint32_t c = static_cast<uint32_t>(*p);
    // wchar_t is UTF-16 on Windows: a high surrogate and the low one after it are one code point.
    if constexpr (sizeof(wchar_t) == 2) {
      // Reading p[1] stays inside the text because *p is not the terminator; at worst p[1] is the
      // terminator, which fails the range test. An unpaired surrogate goes on unchanged.
      if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
        ++p;
      }
    }
    AppendUtf8(out, c);
  }
  return out;
}

// Goes through the null-terminated overload, so the result ends at the first embedded null.
std::string Utf8(const std::wstring& text) { return Utf8(text.c_str()); }

std::wstring WideFromUtf8(const std::string& text) {
  std::wstring out;
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const uint32_t lead = static_cast<unsigned char>(text[i]);
    size_t length = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Leads from 0xF8 up fell into the three-byte case above and are put back to a single byte
    // here.
    if (lead >= 0xF8) length = 1;
    uint32_t c = lead;
    if (length > 1) {
      if (i + length > n) {
        length = 1;
      } else {
        // The shift leaves the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07
        // for four.
        c = lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
          const uint32_t next = static_cast<unsigned char>(text[i + k]);
          if ((next & 0xC0) != 0x80) {
            // Drops the bits gathered so far and consumes the lead alone, so the bytes after it
            // are examined again as possible leads.
            length = 1;
            c = lead;
            break;
          }
          c = (c << 6) | (next & 0x3F);
        }
      }
    }
    if constexpr (sizeof(wchar_t) == 2) {
      if (c >= 0x10000) {
        out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
        out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        i += length;
        continue;
      }
    }
    out += static_cast<wchar_t>(c);
    i += length;
  }
  return out;
}

}  // namespace internal

namespace {

std::mutex g_debugMutex;
DebugSink g_debugSink;
bool g_debugEcho = true;
CounterSource g_counterSource = nullptr;

void DebugOutput(const char* utf8, const wchar_t* wide) {
  // The lock is held while the sink runs and is not recursive: a sink that prints debug text or
  // calls SetDebugSink or SetDebugEcho would deadlock.
  std::lock_guard<std::mutex> lock(g_debugMutex);
  if (g_debugEcho) internal::WriteDebugChannel(utf8, wide);
  if (g_debugSink) g_debugSink(utf8);
}

}  // namespace

void DebugOutputA(const char* text) {
  if (!text) return;
  DebugOutput(text, nullptr);
}

void DebugOutputW(const wchar_t* text) {
  if (!text) return;
  DebugOutput(internal::Utf8(text).c_str(), text);
}

std::string FormatTextV(const char* format, va_list args) {
  if (!format) return std::string();
  va_list measure;
  // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
  // pass that writes.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return std::string();
  // One byte more than the text, for the terminator vsnprintf writes; the resize below removes it.
  // "%d" with 42 measures 2, allocates 3 and returns 2.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatTextV(format, args);
  va_end(args);
  return text;
}

void DebugPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = FormatTextV(format, args);
  va_end(args);
  DebugOutput(text.c_str(), nullptr);
}

void DebugPrintW(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = FormatTextV(format, args);
  va_end(args);
  DebugOutput(text.c_str(), internal::WideFromUtf8(text).c_str());
}

std::string Utf8Text(const std::wstring& text) { return internal::Utf8(text); }

void SetDebugSink(DebugSink sink) {
  std::lock_guard<std::mutex> lock(g_debugMutex);
  g_debugSink = std::move(sink);
}

void SetDebugEcho(bool echo) {
  std::lock_guard<std::mutex> lock(g_debugMutex);
  g_debugEcho = echo;
}

// The sink holds this object's address, and there is only one sink: a second capture takes the
// output away from the first.
CDebugCapture::CDebugCapture() {
  SetDebugEcho(false);
  SetDebugSink([this](const std::string& text) { text_ += text; });
}

// Puts back the defaults, not the earlier state: a sink set before the capture is gone and echo is
// on. Clearing the sink waits for a running sink call, so text_ is not appended to after this
// body.
CDebugCapture::~CDebugCapture() {
  SetDebugSink(nullptr);
  SetDebugEcho(true);
}

int64_t QueryPerformanceCounter() {
  if (g_counterSource) return g_counterSource();
  return internal::SystemPerformanceCounter();
}

void SetPerformanceCounterSource(CounterSource source) { g_counterSource = source; }

std::wstring CreateFailureText(const std::wstring& path, int error) {
  const size_t slash = path.find_last_of(L"\\/");
  // Empty for a bare name and also for a path whose only separator comes first, such as "/x"; both
  // folder checks are then skipped and the system's error text is used.
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
  if (!folder.empty() && PathExists(folder) && !IsDirectory(folder))
    return folder + L" is a file, not a folder";
  if (!folder.empty() && !PathExists(folder)) return L"the folder " + folder + L" cannot be created";
  std::wstring text;
  // Without the cast to unsigned char, a byte from 0x80 up could be sign-extended into a huge wide
  // value.
  for (char c : ErrorText(error)) text += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return text;
}

namespace {

// The system's separator, as NativePath gives it for the program's "\".
char SystemSeparator() {
  static const char separator = NativePath(std::string("\\"))[0];
  return separator;
}

}  // namespace

std::wstring DisplayPath(const std::wstring& path) {
  std::wstring out = path;
  const wchar_t separator = static_cast<wchar_t>(SystemSeparator());
  for (wchar_t& c : out)
    if (c == L'\\') c = separator;
  return out;
}

std::string DisplayPath(const std::string& path) {
  std::string out = path;
  const char separator = SystemSeparator();
  for (char& c : out)
    if (c == '\\') c = separator;
  return out;
}

bool internal::HugePageDefragNeverWaits(const char* text) {
  // The brackets are part of the match: "[defer+madvise]" does not contain "[defer]", and an
  // unselected "never" has no brackets.
  return std::strstr(text, "[defer]") != nullptr || std::strstr(text, "[never]") != nullptr;
}

}  // namespace platform
