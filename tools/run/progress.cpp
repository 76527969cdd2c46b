/*
 * Shares the output between a progress bar and lines of text. Show stores the label and fraction
 * and draws the bar, or prints a plain line for each new tenth when the output is no terminal.
 * Debug text arrives in pieces through the sink set by Install and is cut into lines by Debug;
 * those lines, Print and Error go through Emit, which takes the bar away, writes, and draws it
 * again.
 */
#include "run/progress.h"

#include <algorithm>
#include <cstdlib>

#include "platform/platform.h"

namespace {
constexpr int kMaxBarWidth = 30;
constexpr int kMinBarWidth = 10;
constexpr int kDefaultColumns = 80;

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }
}  // namespace

CProgress::~CProgress() {
  // The sink goes first, because it holds a pointer to this object; Clear then writes out any
  // unfinished line.
  Uninstall();
  Clear();
}

void CProgress::Install() {
  platform::SetDebugEcho(false);
  platform::SetDebugSink([this](const std::string& text) { Debug(text); });
  installed_ = true;
}

void CProgress::Uninstall() {
  // Without an earlier Install, the sink and the echo are left as they are.
  if (!installed_) return;
  platform::SetDebugSink(nullptr);
  platform::SetDebugEcho(true);
  installed_ = false;
}

void CProgress::Show(const std::string& label, double fraction) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  // A new label starts over at -1, so that its 0% line is printed too.
  if (label != label_) lastTenth_ = -1;
  label_ = label;
  fraction_ = fraction;
  if (terminal_) {
    DrawBar();
    return;
  }
  // The small addition absorbs rounding: 0.1 summed ten times falls just short of 1 and would
  // otherwise report 90%.
  const int tenth = static_cast<int>(fraction * 10.0 + 1e-9);
  // A jump from 20% to 55% prints only 50%, and a fraction that falls back prints nothing.
  if (tenth <= lastTenth_) return;
  lastTenth_ = tenth;
  fprintf(out_, "%s: %d%%\n", label.c_str(), tenth * 10);
  fflush(out_);
}

void CProgress::Clear() {
  EraseBar();
  if (!pending_.empty()) {
    const std::string line = pending_;
    pending_.clear();
    if (!quiet_ || !IsChatter(line)) {
      fputs(line.c_str(), out_);
      fputc('\n', out_);
    }
  }
  fflush(out_);
}

bool CProgress::IsChatter(const std::string& line) {
  return line.empty() || line == "{" || line == "}" || StartsWith(line, "Compiling Shader ") ||
         StartsWith(line, "CRenderer::RefreshShaders()") || StartsWith(line, "SetOBJ('") ||
         StartsWith(line, "   SimpleIndexedMesh: ") || StartsWith(line, "   RenderMesh: ");
}

void CProgress::Debug(const std::string& text) {
  pending_ += text;
  const size_t end = pending_.rfind('\n');
  if (end == std::string::npos) return;  // a line is passed on once it is whole
  std::string lines;
  size_t start = 0;
  while (start <= end) {
    const size_t lineEnd = pending_.find('\n', start);
    const std::string line = pending_.substr(start, lineEnd - start);
    // Quiet mode hides chatter from the output only; it is still remembered here.
    recent_.push_back(line);
    if (recent_.size() > kRecentLines) recent_.pop_front();
    if (!quiet_ || !IsChatter(line)) lines += line + "\n";
    start = lineEnd + 1;
  }
  // For "a\nb\nc" the loop handles "a" and "b", and "c" waits for its newline.
  pending_.erase(0, end + 1);
  // One call for the whole batch, so the bar is erased and redrawn once.
  if (!lines.empty()) Emit(lines, out_);
}

void CProgress::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = platform::FormatTextV(format, args);
  va_end(args);
  Write(line + "\n");
}

void CProgress::Error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = platform::FormatTextV(format, args);
  va_end(args);
  Emit("penumbrix-run: " + line + "\n", out_);
}

void CProgress::Write(const std::string& text) {
  if (!text.empty()) Emit(text, results_);
}

void CProgress::Emit(const std::string& lines, FILE* to) {
  // Read before EraseBar, which resets the flag.
  const bool redraw = barShown_;
  EraseBar();
  fwrite(lines.data(), 1, lines.size(), to);
  // Flushed before the redraw, since the text and the bar may go through different buffers to the
  // same terminal.
  fflush(to);
  if (redraw) DrawBar();
}

int CProgress::Columns() const {
  if (columns_ > 0) return columns_;
  if (const int columns = platform::TerminalColumns(out_); columns > 0) return columns;
  if (const char* env = std::getenv("COLUMNS")) {
    // Text that is no number gives 0 and falls through to the default.
    const int columns = std::atoi(env);
    if (columns > 0) return columns;
  }
  return kDefaultColumns;
}

std::string CProgress::BarLine(const std::string& label, double fraction, int columns) {
  // "[" bar "] " percent(4) " " label, within columns - 1 so the cursor never wraps.
  const int room = std::max(columns - 1, 1);
  // At 80 columns the room is 79 and the bar gets its maximum of 30, which leaves 41 characters
  // for the label.
  const int barWidth = std::clamp((room - 8) / 2, kMinBarWidth, kMaxBarWidth);
  const int filled = static_cast<int>(fraction * barWidth + 0.5);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(static_cast<size_t>(barWidth), '.');
  char percent[8];
  snprintf(percent, sizeof(percent), "%3d%%", static_cast<int>(fraction * 100.0 + 0.5));
  std::string line = "[" + bar + "] " + percent;
  const int labelRoom = room - static_cast<int>(line.size()) - 1;
  // At least 4, so that a shortened label shows one character or more after its "...". The label's
  // end is what is kept.
  if (labelRoom >= 4) {
    const size_t width = static_cast<size_t>(labelRoom);
    line += " " + (label.size() > width ? "..." + label.substr(label.size() - (width - 3)) : label);
  }
  // The smallest bar with its percentage takes 17 characters, so narrower room cuts it.
  if (static_cast<int>(line.size()) > room) line.resize(static_cast<size_t>(room));
  return line;
}

void CProgress::DrawBar() {
  const std::string line = BarLine(label_, fraction_, Columns());
  // Blanks over what is left of a longer earlier bar.
  const int blanks = std::max(barLength_ - static_cast<int>(line.size()), 0);
  fprintf(out_, "\r%s%*s", line.c_str(), blanks, "");
  // Written again so that the cursor rests right after the bar, not after the blanks.
  if (blanks > 0) fprintf(out_, "\r%s", line.c_str());
  fflush(out_);
  barShown_ = true;
  barLength_ = static_cast<int>(line.size());
}

void CProgress::EraseBar() {
  if (!barShown_) return;
  fprintf(out_, "\r%*s\r", barLength_, "");
  fflush(out_);
  barShown_ = false;
  barLength_ = 0;
}
