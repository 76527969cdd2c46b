// Shared by the system layers (posix/, win32/): the parts of platform.h that do not depend on
// the system, and the hooks each system layer provides for them.
#pragma once

#include <cstdint>
#include <string>

namespace platform::internal {

// Appends the code point as UTF-8.
void AppendUtf8(std::string& out, uint32_t c);
// UTF-8 of wide text; UTF-16 surrogate pairs (Windows) become one code point.
std::string Utf8(const std::wstring& text);
std::string Utf8(const wchar_t* text);
// Wide text of UTF-8 (UTF-16 on Windows); a byte that starts no complete sequence becomes the
// code unit of its own value. Inverts Utf8 for every code point below 0x200000.
std::wstring WideFromUtf8(const std::string& text);

// The system layer's debugger channel for one piece of text (UTF-8, and the wide original
// where the caller had one). Called under the debug output lock, only while echo is on.
void WriteDebugChannel(const char* utf8, const wchar_t* wide);

// The system layer's performance counter, used while no counter source is injected.
int64_t SystemPerformanceCounter();

// Whether the text of Linux's transparent huge page "defrag" setting (the modes, the selected
// one in brackets: "always defer defer+madvise [madvise] never") selects a mode in which a
// fault in an advised region takes a large page only when one is free, never compacting
// memory first: "defer" or "never".
bool HugePageDefragNeverWaits(const char* text);

}  // namespace platform::internal
