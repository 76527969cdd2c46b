// The runner's progress display, the one sink for its debug output, and the writer of its
// result lines.
//
// On a terminal the progress is a bar redrawn in place on one line, as wide as the terminal;
// debug output (shader compiles, mesh statistics) and result lines clear the bar, are written
// as whole lines and the bar is drawn again below them, so nothing shares the bar's line.
// Without a terminal (a pipe, a log file) there is no bar: one line "<label>: <n>%" is written
// each time the progress passes another tenth. Debug output is passed on in whole lines only,
// so that it never lands in the middle of a result line when both streams go to one file.
//
// Quiet (SetQuiet) drops the debug chatter — shader compile lines, the renderer's refresh
// banner, the mesh build statistics ("SetOBJ('...')", "{", the two statistics lines, "}") and
// empty lines; warnings, errors, results and the progress stay.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

class CProgress {
 public:
  // out: where bar, progress lines and debug output go; terminal: whether out is one;
  // results: where result lines go; columns: the terminal's width (0: asked of out each time
  // the bar is drawn, else COLUMNS, else 80).
  CProgress(FILE* out, bool terminal, FILE* results = stdout, int columns = 0)
      : out_(out), results_(results), terminal_(terminal), columns_(columns) {}
  ~CProgress();
  CProgress(const CProgress&) = delete;
  CProgress& operator=(const CProgress&) = delete;

  // Routes platform debug output here (its own echo to stderr off) until Uninstall or the
  // object's end.
  void Install();
  void Uninstall();
  void SetQuiet(bool quiet) { quiet_ = quiet; }
  bool Quiet() const { return quiet_; }

  // The progress of the step named label, fraction 0 to 1.
  void Show(const std::string& label, double fraction);
  // Removes the bar (terminal) and writes any unfinished debug line.
  void Clear();
  // Debug output: text as given, lines ended by the caller.
  void Debug(const std::string& text);
  // A result line (printf format, the line end added) on the results stream.
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A message line "penumbrix-run: ..." (printf format, the line end added) on out.
  void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Text of whole lines on the results stream.
  void Write(const std::string& text);
  // The last complete debug lines (at most kRecentLines), oldest first, quiet or not.
  std::vector<std::string> RecentDebugLines() const { return {recent_.begin(), recent_.end()}; }
  static constexpr size_t kRecentLines = 64;

  // True for a debug line that quiet drops (the line without its end).
  static bool IsChatter(const std::string& line);
  // The bar's line for a terminal of columns columns: at most columns - 1 characters.
  static std::string BarLine(const std::string& label, double fraction, int columns);

 private:
  void DrawBar();
  void EraseBar();
  void Emit(const std::string& lines, FILE* to);
  int Columns() const;

  FILE* out_;
  FILE* results_;
  bool terminal_;
  int columns_;
  bool quiet_ = false;
  bool installed_ = false;
  bool barShown_ = false;
  int barLength_ = 0;  // characters of the bar's line as drawn
  std::string label_;
  double fraction_ = 0.0;
  int lastTenth_ = -1;   // the last tenth a progress line was written for (no terminal)
  std::string pending_;  // debug text after the last line end
  std::deque<std::string> recent_;
};
