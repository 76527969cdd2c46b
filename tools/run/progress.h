// The runner's progress display and the one sink for its debug output.
//
// On a terminal the progress is a bar redrawn in place on one line; debug output (shader
// compiles, mesh statistics) clears the bar, is written as whole lines and the bar is drawn
// again below it, so the two never interleave on one line. Without a terminal (a pipe, a log
// file) there is no bar: one line "<label>: <n>%" is written each time the progress passes
// another tenth, and debug output is written as it comes.
#pragma once

#include <cstdio>
#include <string>

class CProgress {
 public:
  // out: where bar, progress lines and debug output go; terminal: whether out is one.
  CProgress(FILE* out, bool terminal) : out_(out), terminal_(terminal) {}
  ~CProgress();
  CProgress(const CProgress&) = delete;
  CProgress& operator=(const CProgress&) = delete;

  // Routes platform debug output here (its own echo to stderr off) until Uninstall or the
  // object's end.
  void Install();
  void Uninstall();

  // The progress of the step named label, fraction 0 to 1.
  void Show(const std::string& label, double fraction);
  // Removes the bar (terminal) and writes any unfinished debug line.
  void Clear();
  // Debug output: text as given, lines ended by the caller.
  void Debug(const std::string& text);

 private:
  void DrawBar();
  void EraseBar();

  FILE* out_;
  bool terminal_;
  bool installed_ = false;
  bool barShown_ = false;
  std::string label_;
  double fraction_ = 0.0;
  int lastTenth_ = -1;   // the last tenth a progress line was written for (no terminal)
  std::string pending_;  // debug text after the last line end (terminal)
};
