#include "run/progress.h"

#include <algorithm>

#include "platform/platform.h"

namespace {
constexpr int kBarWidth = 30;
constexpr size_t kLabelWidth = 60;
}  // namespace

CProgress::~CProgress() {
  Uninstall();
  Clear();
}

void CProgress::Install() {
  platform::SetDebugEcho(false);
  platform::SetDebugSink([this](const std::string& text) { Debug(text); });
  installed_ = true;
}

void CProgress::Uninstall() {
  if (!installed_) return;
  platform::SetDebugSink(nullptr);
  platform::SetDebugEcho(true);
  installed_ = false;
}

void CProgress::Show(const std::string& label, double fraction) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  if (label != label_) lastTenth_ = -1;
  label_ = label;
  fraction_ = fraction;
  if (terminal_) {
    DrawBar();
    return;
  }
  const int tenth = static_cast<int>(fraction * 10.0 + 1e-9);
  if (tenth <= lastTenth_) return;
  lastTenth_ = tenth;
  fprintf(out_, "%s: %d%%\n", label.c_str(), tenth * 10);
  fflush(out_);
}

void CProgress::Clear() {
  EraseBar();
  if (!pending_.empty()) {
    fputs(pending_.c_str(), out_);
    fputc('\n', out_);
    pending_.clear();
  }
  fflush(out_);
}

void CProgress::Debug(const std::string& text) {
  if (!terminal_ || !barShown_) {
    // Nothing shares the line: a partial line may wait for its end on the terminal only.
    if (terminal_) {
      pending_ += text;
      const size_t end = pending_.rfind('\n');
      if (end == std::string::npos) return;
      fwrite(pending_.data(), 1, end + 1, out_);
      pending_.erase(0, end + 1);
    } else {
      fputs(text.c_str(), out_);
    }
    fflush(out_);
    return;
  }
  pending_ += text;
  const size_t end = pending_.rfind('\n');
  if (end == std::string::npos) return;  // the bar stays until the line is complete
  EraseBar();
  fwrite(pending_.data(), 1, end + 1, out_);
  pending_.erase(0, end + 1);
  DrawBar();
}

void CProgress::DrawBar() {
  const int filled = static_cast<int>(fraction_ * kBarWidth + 0.5);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kBarWidth, '.');
  const std::string text =
      label_.size() > kLabelWidth ? "..." + label_.substr(label_.size() - (kLabelWidth - 3)) : label_;
  fprintf(out_, "\r[%s] %3d%% %-60s", bar.c_str(), static_cast<int>(fraction_ * 100.0 + 0.5), text.c_str());
  fflush(out_);
  barShown_ = true;
}

void CProgress::EraseBar() {
  if (!barShown_) return;
  fprintf(out_, "\r%*s\r", 100, "");
  fflush(out_);
  barShown_ = false;
}
