// The OBJ reader's statements, line by line: the syntax of every accepted statement, the
// counting pass's view of a line, the reading pass's handling of one line, and the texts of the
// failures. Shared by CObjImporter's in-memory reader (for every line its fast paths do not
// take) and by the plain two-pass reader kept beside the tests (oracles/obj_two_pass.h), so
// both accept exactly the same text and fail with the same lines.
#pragma once

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "geometry/indexed_mesh.h"
#include "geometry/line_reader.h"
#include "geometry/obj_importer.h"
#include "platform/platform.h"

namespace obj_statements {

constexpr int32_t kMaxCorners = 32;
constexpr int64_t kMaxElements = INT32_MAX;

enum class ECountStatement { kNone, kUseMaterial, kMaterialLibrary, kPosition, kTexCoord, kNormal, kFace };

// Scans one corner: p, optionally "/" t, optionally "/" n. False (cursor unchanged) when no
// position number is there. The numbers after "/" are optional. outside.Position, .TexCoord
// and .Normal are set when that number as written lies outside the signed 32-bit range
// (each is left as it was otherwise).
struct SOutsideNumbers {
  bool Position = false, TexCoord = false, Normal = false;
};

inline bool ScanCorner(const char*& cursor, int32_t& position, bool& hasTexCoord, int32_t& texCoord,
                       bool& hasNormal, int32_t& normal, SOutsideNumbers& outside) {
  bool wide = false;
  if (!ReadInt(cursor, position, wide)) return false;
  outside.Position = outside.Position || wide;
  hasTexCoord = false;
  hasNormal = false;
  if (*cursor == '/') {
    ++cursor;
    SkipBlanks(cursor);
    hasTexCoord = ReadInt(cursor, texCoord, wide);
    outside.TexCoord = outside.TexCoord || (hasTexCoord && wide);
    if (*cursor == '/') {
      ++cursor;
      SkipBlanks(cursor);
      hasNormal = ReadInt(cursor, normal, wide);
      outside.Normal = outside.Normal || (hasNormal && wide);
    }
  }
  return true;
}

// Steps over what ScanCorner would read, without the numbers: an optional "-" and digits,
// then blanks. False (cursor unchanged) when there is no digit.
inline bool SkipInt(const char*& cursor) {
  const char* p = cursor + (*cursor == '-');
  if (static_cast<unsigned char>(*p - '0') > 9) return false;
  do ++p;
  while (static_cast<unsigned char>(*p - '0') <= 9);
  cursor = p;
  SkipBlanks(cursor);
  return true;
}

// ScanCorner for the counting pass: the same corner syntax and stopping places, no values.
inline bool SkipCorner(const char*& cursor) {
  if (!SkipInt(cursor)) return false;
  if (*cursor == '/') {
    ++cursor;
    SkipBlanks(cursor);
    SkipInt(cursor);
    if (*cursor == '/') {
      ++cursor;
      SkipBlanks(cursor);
      SkipInt(cursor);
    }
  }
  return true;
}

// The corners of a face whose text [from, length) of line is only digits, "/" and blanks,
// told from bit masks: then every blank-separated token is one corner, as long as it begins
// with a digit, holds at most two "/" and no "/" touches a blank (ScanCorner would join
// "1 /2" or "1/ 2" into one corner, and stop at a third "/"). -1 when the text is any other,
// or longer than 64 bytes; ScanCorner then decides. line must have room for 64 bytes.
inline int32_t QuickCornerCount(const char* line, size_t from, size_t length) {
  if (length > 64 || from >= length) return -1;
  uint64_t digits = 0, slashes = 0, blanks = 0;
#if defined(__SSE2__)
  for (int part = 0; part < 4; ++part) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 16 * part));
    const __m128i digit =
        _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(b, _mm_set1_epi8('9' + 1)));
    const __m128i blank =
        _mm_and_si128(_mm_cmpgt_epi8(b, _mm_setzero_si128()), _mm_cmplt_epi8(b, _mm_set1_epi8(33)));
    const int shift = 16 * part;
    digits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(digit))) << shift;
    blanks |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(blank))) << shift;
    slashes |=
        static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8('/')))))
        << shift;
  }
#else
  for (size_t i = from; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    digits |= uint64_t{c >= '0' && c <= '9'} << i;
    blanks |= uint64_t{c >= 1 && c <= 32} << i;
    slashes |= uint64_t{c == '/'} << i;
  }
#endif
  const uint64_t range =
      (length == 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1) & ~((uint64_t{1} << from) - 1);
  digits &= range;
  slashes &= range;
  blanks &= range;
  if ((digits | slashes | blanks) != range) return -1;
  if (slashes & ((blanks >> 1) | (blanks << 1))) return -1;
  const uint64_t word = digits | slashes;
  uint64_t starts = word & ~(word << 1);
  if (starts & ~digits) return -1;
  int32_t corners = 0;
  while (starts) {
    const int first = std::countr_zero(starts);
    const uint64_t rest = word >> first;
    const int tokenLength = std::countr_zero(~rest);
    const uint64_t token = tokenLength == 64 ? ~uint64_t{0} : (uint64_t{1} << tokenLength) - 1;
    // More than two "/" in the token: a bit left after clearing the lowest two.
    uint64_t tokenSlashes = (slashes >> first) & token;
    tokenSlashes &= tokenSlashes - 1;
    tokenSlashes &= tokenSlashes - 1;
    if (tokenSlashes) return -1;
    starts &= starts - 1;
    ++corners;
  }
  return std::min(corners, kMaxCorners);
}

// The counting pass's view of a line (keywords in the order "usemtl", "mtllib", "v", "vt",
// "vn", "f"). cursor is left after the keyword for "usemtl" and "mtllib"; corners is the
// number of corners of a face, counted up to 32, the end of the line or a missing position
// number.
inline ECountStatement ScanCountLine(const char* line, const char*& cursor, int32_t& corners,
                                     size_t length = 0) {
  cursor = line;
  SkipBlanks(cursor);
  auto keyword = [&cursor](const char* word, size_t length) {
    if (!MatchKeyword(cursor, word)) return false;
    cursor += length;
    SkipBlanks(cursor);
    return true;
  };
  // Cheap dispatch on the first letter; MatchKeyword decides.
  const char first = static_cast<char>(*cursor | 0x20);
  if (first == 'u') return keyword("usemtl", 6) ? ECountStatement::kUseMaterial : ECountStatement::kNone;
  if (first == 'm') return keyword("mtllib", 6) ? ECountStatement::kMaterialLibrary : ECountStatement::kNone;
  if (first == 'v') {
    if (keyword("v", 1)) return ECountStatement::kPosition;
    if (keyword("vt", 2)) return ECountStatement::kTexCoord;
    if (keyword("vn", 2)) return ECountStatement::kNormal;
    return ECountStatement::kNone;
  }
  if (first == 'f' && keyword("f", 1)) {
    corners = length ? QuickCornerCount(line, static_cast<size_t>(cursor - line), length) : -1;
    if (corners >= 0) return ECountStatement::kFace;
    corners = 0;
    while (*cursor != 0 && corners < kMaxCorners && SkipCorner(cursor)) ++corners;
    return ECountStatement::kFace;
  }
  return ECountStatement::kNone;
}

enum class EFailure {
  kNone,
  kPositionNumbers,
  kTexCoordNumbers,
  kNormalNumbers,
  kCorner,
  kNumberRange,
  kPositionRange,
  kChanged
};

struct SFailure {
  EFailure Kind = EFailure::kNone;
  int32_t Number = 0;  // the position number as written (kPositionRange)
  int32_t Index = 0;   // the index it gives
  int32_t Count = 0;   // positions in the file
};

// Writes the failure's line: "<path>:<line>: <what>".
inline void ReportFailure(const std::wstring& path, int64_t line, const SFailure& f) {
  const char* what = "";
  switch (f.Kind) {
    case EFailure::kPositionNumbers:
      what = "\"v\" needs three numbers";
      break;
    case EFailure::kTexCoordNumbers:
      what = "\"vt\" needs two numbers";
      break;
    case EFailure::kNormalNumbers:
      what = "\"vn\" needs three numbers";
      break;
    case EFailure::kCorner:
      what = "face corner does not begin with an integer";
      break;
    case EFailure::kNumberRange:
      what = "face number outside the signed 32-bit range";
      break;
    case EFailure::kPositionRange:
      platform::DebugPrintW("%s:%lld: face position %d (index %d) is outside the %d positions\n",
                            platform::Utf8Text(platform::DisplayPath(path)).c_str(), static_cast<long long>(line),
                            f.Number, f.Index, f.Count);
      return;
    case EFailure::kChanged:
      what = "file changed between the counting and the reading pass";
      break;
    case EFailure::kNone:
      break;
  }
  platform::DebugPrintW("%s:%lld: %s\n", platform::Utf8Text(platform::DisplayPath(path)).c_str(),
                        static_cast<long long>(line), what);
}

inline void ReportText(const std::wstring& path, const wchar_t* what) {
  platform::DebugPrintW("%s: %s\n", platform::Utf8Text(platform::DisplayPath(path)).c_str(),
                        platform::Utf8Text(what).c_str());
}

// A path that exists but is not a regular file (a FIFO, a device, a folder) is refused before
// anything reads it; the line says so.
inline bool IsNotARegularFile(const std::wstring& path) {
  return platform::PathExists(path) && platform::FileLength(path) < 0;
}

inline constexpr const wchar_t* kNotARegularFile = L"not a regular file (a folder, FIFO or device); not read";

// Why the file cannot be opened.
inline const wchar_t* OpenFailure(const std::wstring& path) {
  return IsNotARegularFile(path) ? kNotARegularFile : L"cannot open the file";
}

// One line per file for the lines that were longer than 255 bytes and lost their rest.
inline void ReportCutLines(const std::wstring& path, int64_t firstLine, int64_t count) {
  if (count == 0) return;
  platform::DebugOutputW((platform::DisplayPath(path) + L":" + std::to_wstring(firstLine) +
                          L": line longer than 255 bytes cut to 255 (" + std::to_wstring(count) +
                          (count == 1 ? L" line" : L" lines") + L" cut in this file)\n")
                             .c_str());
}

// Running state of the reading pass over one stretch of lines.
struct SReadState {
  // The state before a file's first line: the element counts the sink was sized for (each at
  // most kMaxElements), the import flags and the scale.
  SReadState(int64_t positions, int64_t texCoords, int64_t normals, int32_t flags, float scale)
      : PositionCount(static_cast<int32_t>(positions)),
        TexCoordCount(static_cast<int32_t>(texCoords)),
        NormalCount(static_cast<int32_t>(normals)),
        Flags(flags),
        Scale(scale) {}

  int32_t PositionsRead = 0, TexCoordsRead = 0, NormalsRead = 0;  // elements read so far
  int32_t PositionCount = 0, TexCoordCount = 0, NormalCount = 0;  // what the sink was sized for
  int32_t Material = 0;
  int32_t Flags = 0;
  float Scale = 1.0f;
  SFailure Failure;
};

// Stores the numbers of a "v" (x, y, z), "vt" (u, v) or "vn" (x, y, z) statement read
// from the file; false (kChanged) when the counting pass did not count it.
template <class Out>
bool StoreVertex(ECountStatement kind, const float* values, SReadState& s, Out& out) {
  float x = values[0], y = values[1], z = values[2];
  if (kind == ECountStatement::kTexCoord) {
    if (s.TexCoordsRead >= s.TexCoordCount) {
      s.Failure.Kind = EFailure::kChanged;
      return false;
    }
    out.SetTexCoord(s.TexCoordsRead, x, 1.0f - y);
    ++s.TexCoordsRead;
    return true;
  }
  if (kind == ECountStatement::kNormal && (s.Flags & ImportFlagIgnoreNormals)) return true;
  if (kind == ECountStatement::kPosition ? s.PositionsRead >= s.PositionCount
                                         : s.NormalsRead >= s.NormalCount) {
    s.Failure.Kind = EFailure::kChanged;
    return false;
  }
  if (s.Flags & ImportFlagSwapYZ) {
    const float swappedY = z;
    z = -y;
    y = swappedY;
  }
  if (kind == ECountStatement::kPosition) {
    out.SetPosition(s.PositionsRead, x * s.Scale, y * s.Scale, z * s.Scale);
    ++s.PositionsRead;
  } else {
    out.SetNormal(s.NormalsRead, x, y, z);
    ++s.NormalsRead;
  }
  return true;
}

// The reading pass for one line (keywords in the order "usemtl", "v", "vt", "vn", "f").
// Out receives the elements: SetPosition/SetNormal/SetTexCoord (index, values),
// UseMaterial (cursor after the keyword) -> material index or -1, AddPolygon (corners,
// count, material) -> false when the counting pass did not announce the triangles.
// False when the import fails at this line; s.Failure says why.
template <class Out>
bool ReadStatement(const char* line, SReadState& s, Out& out) {
  const char* cursor = line;
  SkipBlanks(cursor);
  auto keyword = [&cursor](const char* word, size_t length) {
    if (!MatchKeyword(cursor, word)) return false;
    cursor += length;
    SkipBlanks(cursor);
    return true;
  };
  auto fail = [&s](EFailure kind) {
    s.Failure.Kind = kind;
    return false;
  };
  const char first = static_cast<char>(*cursor | 0x20);
  if (first == 'u') {
    if (!keyword("usemtl", 6)) return true;
    const int32_t material = out.UseMaterial(cursor);
    if (material < 0) return fail(EFailure::kChanged);
    s.Material = material;
    return true;
  }
  if (first == 'v') {
    float values[3];
    if (keyword("v", 1)) {
      if (!ReadFloat(cursor, values[0]) || !ReadFloat(cursor, values[1]) || !ReadFloat(cursor, values[2]))
        return fail(EFailure::kPositionNumbers);
      return StoreVertex(ECountStatement::kPosition, values, s, out);
    }
    if (keyword("vt", 2)) {
      if (!ReadFloat(cursor, values[0]) || !ReadFloat(cursor, values[1]))
        return fail(EFailure::kTexCoordNumbers);
      return StoreVertex(ECountStatement::kTexCoord, values, s, out);
    }
    if (keyword("vn", 2)) {
      if (!ReadFloat(cursor, values[0]) || !ReadFloat(cursor, values[1]) || !ReadFloat(cursor, values[2]))
        return fail(EFailure::kNormalNumbers);
      return StoreVertex(ECountStatement::kNormal, values, s, out);
    }
    return true;
  }
  if (first == 'f' && keyword("f", 1)) {
    SIndexedCorner corners[kMaxCorners];
    uint32_t count = 0;
    while (*cursor != 0 && count < kMaxCorners) {
      int32_t k, tv = 0, nv = 0;
      bool hasT, hasN;
      SOutsideNumbers outside;
      if (!ScanCorner(cursor, k, hasT, tv, hasN, nv, outside)) return fail(EFailure::kCorner);
      // A number that does not fit would wrap to some other, valid-looking index. Numbers the
      // corner drops (a texture coordinate before any "vt", a normal while normals are
      // ignored) are not looked at.
      const bool ignoreNormals = (s.Flags & ImportFlagIgnoreNormals) != 0;
      if (outside.Position || (outside.TexCoord && s.TexCoordsRead > 0) || (outside.Normal && !ignoreNormals))
        return fail(EFailure::kNumberRange);
      SIndexedCorner& c = corners[count++];
      c.Position = k >= 0 ? k - 1 : k + s.PositionsRead;
      if (c.Position < 0 || c.Position >= s.PositionCount) {
        s.Failure = SFailure{EFailure::kPositionRange, k, c.Position, s.PositionCount};
        return false;
      }
      c.Normal = c.Position;
      c.TexCoord = 0;
      if (hasT && s.TexCoordsRead > 0) c.TexCoord = tv >= 0 ? tv - 1 : tv + s.TexCoordsRead;
      if (hasN) c.Normal = nv >= 0 ? nv - 1 : nv + s.NormalsRead;
      if (s.Flags & ImportFlagIgnoreNormals) c.Normal = 0;
    }
    if (count >= 3 && !out.AddPolygon(corners, count, s.Material)) return fail(EFailure::kChanged);
    return true;
  }
  return true;
}

// Hands the reading pass's elements to a sink, holding it to what the counting pass
// announced.
struct SSinkOut {
  IIndexedMeshSink& Sink;
  CObjImporter& Importer;
  const std::vector<int64_t>& Announced;  // triangles per material
  std::vector<int64_t> Added;
  std::string Name;

  void SetPosition(int32_t i, float x, float y, float z) { Sink.SetPosition(i, x, y, z); }
  void SetNormal(int32_t i, float x, float y, float z) { Sink.SetNormal(i, x, y, z); }
  void SetTexCoord(int32_t i, float u, float v) { Sink.SetTexCoord(i, u, v); }
  int32_t UseMaterial(const char* cursor) {
    ReadToken(cursor, Name);
    return Importer.FindOrAddMaterial(Name);
  }
  bool AddPolygon(const SIndexedCorner* corners, uint32_t count, int32_t material) {
    const size_t m = static_cast<size_t>(material);
    if (m >= Announced.size() || Added[m] + (count - 2) > Announced[m]) return false;
    Added[m] += count - 2;
    Sink.AddPolygon(corners, count, material);
    return true;
  }
};

}  // namespace obj_statements
