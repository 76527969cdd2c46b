/*
 * Writes benchmark samples as CSV tables and keeps the table of interned names that identifies
 * their columns. Both writers sort the samples by step, resolve their columns through
 * ParseColumnList, then walk the samples once, filling a row that is used when the next step
 * begins. WriteStatsFile emits a line per step, while WriteClusteredStatsFile averages consecutive
 * steps with equal settings. Write results are gathered in one flag that CloseStatsFile uses to
 * keep or remove the file.
 */
#include "measure/stats.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>

#include "geometry/line_reader.h"
#include "platform/platform.h"

namespace {

// Marks "no value yet" in the clustered writer and a missing average in its output.
constexpr float kNoValue = FLT_MAX;

// A function-local static is built on first use, so names can be interned while other globals are
// still being constructed. The table holds pointers to separate arrays, so growth never moves a
// name.
std::deque<std::unique_ptr<char[]>>& NameTable() {
  static std::deque<std::unique_ptr<char[]>> table;
  return table;
}

void SortByStep(std::vector<SStatSample>& samples) {
  // Stable, so equal steps keep their recording order on every platform.
  std::stable_sort(samples.begin(), samples.end(),
                   [](const SStatSample& a, const SStatSample& b) { return a.Step < b.Step; });
}

// Compares pointers, not text, which works only because equal names are interned to one address.
int FindColumn(const std::vector<StatName>& columns, StatName name) {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return static_cast<int>(i);
  return -1;
}

// Opens the file for writing, creating its folders; when it cannot be opened, one debug line
// names the file and the cause (a folder that is a file or cannot be made, or the system's
// reason).
FILE* CreateStatsFile(const std::wstring& fileName) {
  EnsurePathDirectories(fileName);
  // Cleared so that the cause reported below is not a value left by an earlier call.
  errno = 0;
  FILE* file = platform::OpenFile(fileName, "wb");
  if (file) return file;
  const std::wstring cause = platform::CreateFailureText(fileName, errno);
  platform::DebugPrintW("WriteStatsFile: cannot create %s (%s)\n",
                        platform::Utf8Text(platform::DisplayPath(fileName)).c_str(),
                        platform::Utf8Text(platform::DisplayPath(cause)).c_str());
  return nullptr;
}

// False when a write failed.
bool WriteHeader(FILE* file, const std::vector<StatName>& columns) {
  // The write stands before && ok so that it runs even after a failure. Names and values both end
  // in a comma, which keeps header and rows equal in field count.
  bool ok = true;
  for (StatName name : columns) ok = fprintf(file, "%s,", name) >= 0 && ok;
  return ok;
}

bool WriteValue(FILE* file, float value) { return fprintf(file, "%.2f,", static_cast<double>(value)) >= 0; }
bool WriteLineEnd(FILE* file) { return fputs("\r\n", file) != EOF; }

// Flushes and closes the file; when any write, the flush or the close failed, the partial
// file is removed and one debug line names it. True when the file is whole.
bool CloseStatsFile(FILE* file, bool ok, const std::wstring& fileName) {
  // Output is buffered, so a full disk may show up only at the flush or the close. The close
  // stands left of && so that the file is closed even when ok is already false.
  ok = fflush(file) == 0 && !ferror(file) && ok;
  ok = fclose(file) == 0 && ok;
  if (!ok) {
    std::remove(platform::NativePath(fileName).c_str());
    platform::DebugPrintW("WriteStatsFile: could not write %s whole (disk full?); the file was removed\n",
                          platform::Utf8Text(platform::DisplayPath(fileName)).c_str());
  }
  return ok;
}

}  // namespace

// Returns the one stored copy of a text, adding it if it is new. The caller's buffer may be reused
// afterwards, and the returned pointer stays valid until the table is destroyed at exit.
StatName InternName(const char* text) {
  auto& table = NameTable();
  for (const auto& entry : table)
    if (strcmp(entry.get(), text) == 0) return entry.get();
  const size_t length = strlen(text);
  auto copy = std::make_unique<char[]>(length + 1);
  memcpy(copy.get(), text, length + 1);
  table.push_back(std::move(copy));
  return table.back().get();
}

// Without a star the list is exactly the names in the text. A star, or a null or empty text, adds
// the names found in the samples by first appearance: "Progress,*" gives Progress, then every
// other sample name once. Characters directly before the star, without a comma, are dropped.
std::vector<StatName> ParseColumnList(const std::vector<SStatSample>& samples, const char* columnText) {
  std::vector<StatName> columns;
  if (columnText && *columnText) {
    std::string token;
    for (const char* p = columnText;; ++p) {
      if (*p == ',') {
        columns.push_back(InternName(token.c_str()));
        token.clear();
      } else if (*p == 0) {
        columns.push_back(InternName(token.c_str()));
        return columns;
      } else if (*p == '*') {
        break;
      } else {
        token += *p;
      }
    }
  }
  for (const SStatSample& s : samples)
    if (FindColumn(columns, s.Name) < 0) columns.push_back(s.Name);
  return columns;
}

bool WriteStatsFile(std::vector<SStatSample>& samples, uint32_t stepLimit, const std::wstring& fileName,
                    const char* columnText) {
  FILE* file = CreateStatsFile(fileName);
  if (!file) return false;
  // Sorting comes before the column list, because a star takes its column order from the samples.
  // The caller's vector is reordered in place.
  SortByStep(samples);
  const std::vector<StatName> columns = ParseColumnList(samples, columnText);
  bool ok = WriteHeader(file, columns);
  ok = WriteLineEnd(file) && ok;

  // -1 marks a column without a sample in the step. Each cell is reset once written, so a value
  // never leaks into the next row.
  std::vector<float> row(columns.size(), -1.0f);
  uint32_t current = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const SStatSample& s = samples[i];
    const int column = FindColumn(columns, s.Name);
    if (column < 0) continue;
    // A row is complete when the first sample of a later step arrives; it is written only
    // when that later step is still below the limit.
    if (s.Step != current || i + 1 == samples.size()) {
      current = s.Step;
      // The test uses the arriving step, not the finished one: with a limit of 301, the first
      // sample of step 300 writes the row of step 299, and a sample of step 301 writes nothing.
      if (current < stepLimit) {
        for (float& value : row) {
          ok = WriteValue(file, value) && ok;
          value = -1.0f;
        }
        ok = WriteLineEnd(file) && ok;
      }
    }
    row[static_cast<size_t>(column)] = s.Value;
  }
  return CloseStatsFile(file, ok, fileName);
}

// Averages are formed here: a sum of 30 over 3 steps prints 10.00. A column that was never counted
// prints kNoValue instead of dividing zero by zero.
bool WriteClusterRow(FILE* file, const std::vector<float>& keys, const std::vector<float>& sums,
                     const std::vector<float>& counts) {
  bool ok = true;
  for (float key : keys) ok = WriteValue(file, key) && ok;
  for (size_t i = 0; i < sums.size(); ++i) {
    const float average = counts[i] > 0.0f ? sums[i] / counts[i] : kNoValue;
    ok = WriteValue(file, average) && ok;
  }
  return WriteLineEnd(file) && ok;
}

// Averages each run of consecutive steps that share the same three keys. Frame times 4 and 6 under
// keys 0, 0, 12 become one line with 0.00, 0.00, 12.00 and an average of 5.00. Keys that return
// after a change start a new line and are not merged with the earlier one.
bool WriteClusteredStatsFile(std::vector<SStatSample>& samples, uint32_t stepLimit,
                             const std::wstring& fileName) {
  FILE* file = CreateStatsFile(fileName);
  if (!file) return false;
  SortByStep(samples);
  const std::vector<StatName> keyColumns = ParseColumnList(samples, "StackMode,ThreadMode,BVHStackSize");
  const std::vector<StatName> valueColumns = ParseColumnList(samples, "FrameTime(ms),RaycastShadowCS(ms)");
  bool ok = WriteHeader(file, keyColumns);
  ok = WriteHeader(file, valueColumns) && ok;
  ok = WriteLineEnd(file) && ok;

  const size_t keyCount = keyColumns.size();
  const size_t valueCount = valueColumns.size();
  // Keys come first, then values. Unlike the row in WriteStatsFile this one is not cleared between
  // steps, so a key holds until a new sample replaces it.
  std::vector<float> row(keyCount + valueCount, kNoValue);
  std::vector<float> lastKeys(keyCount, kNoValue);
  std::vector<float> sums(valueCount, 0.0f);
  std::vector<float> counts(valueCount, 0.0f);
  uint32_t current = 0;
  bool first = true;

  for (size_t i = 0; i < samples.size(); ++i) {
    const SStatSample& s = samples[i];
    int column = FindColumn(keyColumns, s.Name);
    if (column < 0) {
      const int valueColumn = FindColumn(valueColumns, s.Name);
      if (valueColumn < 0) continue;
      // Value columns follow the three keys, so the second value column lands at index 4.
      column = static_cast<int>(keyCount) + valueColumn;
    }
    if (s.Step != current || i + 1 == samples.size()) {
      current = s.Step;
      if (current < stepLimit) {
        bool keysChanged = false;
        for (size_t k = 0; k < keyCount; ++k)
          if (!(row[k] == lastKeys[k])) keysChanged = true;  // NaN counts as different
        if (keysChanged) {
          // The finished run is written under lastKeys before they are replaced, since row already
          // holds the keys of the new run. The first completed step has no run before it to write.
          if (!first) {
            ok = WriteClusterRow(file, lastKeys, sums, counts) && ok;
            std::fill(sums.begin(), sums.end(), 0.0f);
            std::fill(counts.begin(), counts.end(), 0.0f);
          }
          std::copy(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(keyCount), lastKeys.begin());
        }
        first = false;
        for (size_t v = 0; v < valueCount; ++v) {
          // A column that has had no sample yet still holds kNoValue, and adding that would swamp
          // the sum.
          if (row[keyCount + v] != kNoValue) {
            sums[v] += row[keyCount + v];
            counts[v] += 1.0f;
          }
        }
      }
    }
    // Stored after the step change is handled, so the new step's value cannot enter the finished
    // row.
    row[static_cast<size_t>(column)] = s.Value;
  }
  // The loop writes a run only when the next one starts, so the last run is written here. With no
  // samples this gives a single line filled with kNoValue.
  ok = WriteClusterRow(file, lastKeys, sums, counts) && ok;
  return CloseStatsFile(file, ok, fileName);
}
