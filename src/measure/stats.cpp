#include "measure/stats.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <deque>
#include <memory>

#include "geometry/line_reader.h"
#include "platform/platform.h"

namespace {

// Marks "no value yet" in the clustered writer and a missing average in its output.
constexpr float kNoValue = FLT_MAX;

std::deque<std::unique_ptr<char[]>>& NameTable() {
  static std::deque<std::unique_ptr<char[]>> table;
  return table;
}

void SortByStep(std::vector<SStatSample>& samples) {
  // Stable, so equal steps keep their recording order on every platform.
  std::stable_sort(samples.begin(), samples.end(),
                   [](const SStatSample& a, const SStatSample& b) { return a.step < b.step; });
}

int FindColumn(const std::vector<StatName>& columns, StatName name) {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return static_cast<int>(i);
  return -1;
}

FILE* CreateStatsFile(const std::wstring& fileName) {
  EnsurePathDirectories(fileName);
  return platform::OpenFile(fileName, "wb");
}

void WriteHeader(FILE* file, const std::vector<StatName>& columns) {
  for (StatName name : columns) fprintf(file, "%s,", name);
}

}  // namespace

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
    if (FindColumn(columns, s.name) < 0) columns.push_back(s.name);
  return columns;
}

void WriteStatsFile(std::vector<SStatSample>& samples, uint32_t stepLimit, const std::wstring& fileName,
                    const char* columnText) {
  FILE* file = CreateStatsFile(fileName);
  if (!file) return;
  SortByStep(samples);
  const std::vector<StatName> columns = ParseColumnList(samples, columnText);
  WriteHeader(file, columns);
  fputs("\r\n", file);

  std::vector<float> row(columns.size(), -1.0f);
  uint32_t current = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const SStatSample& s = samples[i];
    const int column = FindColumn(columns, s.name);
    if (column < 0) continue;
    // A row is complete when the first sample of a later step arrives; it is written only
    // when that later step is still below the limit.
    if (s.step != current || i + 1 == samples.size()) {
      current = s.step;
      if (current < stepLimit) {
        for (float& value : row) {
          fprintf(file, "%.2f,", static_cast<double>(value));
          value = -1.0f;
        }
        fputs("\r\n", file);
      }
    }
    row[static_cast<size_t>(column)] = s.value;
  }
  fclose(file);
}

void WriteClusterRow(FILE* file, const std::vector<float>& keys, const std::vector<float>& sums,
                     const std::vector<float>& counts) {
  for (float key : keys) fprintf(file, "%.2f,", static_cast<double>(key));
  for (size_t i = 0; i < sums.size(); ++i) {
    const float average = counts[i] > 0.0f ? sums[i] / counts[i] : kNoValue;
    fprintf(file, "%.2f,", static_cast<double>(average));
  }
  fputs("\r\n", file);
}

void WriteClusteredStatsFile(std::vector<SStatSample>& samples, uint32_t stepLimit,
                             const std::wstring& fileName) {
  FILE* file = CreateStatsFile(fileName);
  if (!file) return;
  SortByStep(samples);
  const std::vector<StatName> keyColumns = ParseColumnList(samples, "StackMode,ThreadMode,BVHStackSize");
  const std::vector<StatName> valueColumns = ParseColumnList(samples, "FrameTime(ms),RaycastShadowCS(ms)");
  WriteHeader(file, keyColumns);
  WriteHeader(file, valueColumns);
  fputs("\r\n", file);

  const size_t keyCount = keyColumns.size();
  const size_t valueCount = valueColumns.size();
  std::vector<float> row(keyCount + valueCount, kNoValue);
  std::vector<float> lastKeys(keyCount, kNoValue);
  std::vector<float> sums(valueCount, 0.0f);
  std::vector<float> counts(valueCount, 0.0f);
  uint32_t current = 0;
  bool first = true;

  for (size_t i = 0; i < samples.size(); ++i) {
    const SStatSample& s = samples[i];
    int column = FindColumn(keyColumns, s.name);
    if (column < 0) {
      const int valueColumn = FindColumn(valueColumns, s.name);
      if (valueColumn < 0) continue;
      column = static_cast<int>(keyCount) + valueColumn;
    }
    if (s.step != current || i + 1 == samples.size()) {
      current = s.step;
      if (current < stepLimit) {
        bool keysChanged = false;
        for (size_t k = 0; k < keyCount; ++k)
          if (!(row[k] == lastKeys[k])) keysChanged = true;  // NaN counts as different
        if (keysChanged) {
          if (!first) {
            WriteClusterRow(file, lastKeys, sums, counts);
            std::fill(sums.begin(), sums.end(), 0.0f);
            std::fill(counts.begin(), counts.end(), 0.0f);
          }
          std::copy(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(keyCount), lastKeys.begin());
        }
        first = false;
        for (size_t v = 0; v < valueCount; ++v) {
          if (row[keyCount + v] != kNoValue) {
            sums[v] += row[keyCount + v];
            counts[v] += 1.0f;
          }
        }
      }
    }
    row[static_cast<size_t>(column)] = s.value;
  }
  WriteClusterRow(file, lastKeys, sums, counts);
  fclose(file);
}
