#include "geometry/obj_importer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "geometry/line_reader.h"
#include "platform/parallel_for.h"
#include "platform/platform.h"

// --- sections ---
// statements shared by both readers: counting scan, reading pass, failure texts
// materials and the MTL reader
// two-pass reader
// chunked reader: in-memory line splitting, chunk counting, merge, parallel reading

namespace {

constexpr int32_t kMaxCorners = 32;
constexpr int64_t kMaxElements = INT32_MAX;

// --- statements shared by both readers ---

enum class ECountStatement { kNone, kUseMaterial, kMaterialLibrary, kPosition, kTexCoord, kNormal, kFace };

// Scans one corner: p, optionally "/" t, optionally "/" n. False (cursor unchanged) when no
// position number is there. The numbers after "/" are optional. outside.position, .texCoord
// and .normal are set when that number as written lies outside the signed 32-bit range
// (each is left as it was otherwise).
struct SOutsideNumbers {
  bool position = false, texCoord = false, normal = false;
};

bool ScanCorner(const char*& cursor, int32_t& position, bool& hasTexCoord, int32_t& texCoord, bool& hasNormal,
                int32_t& normal, SOutsideNumbers& outside) {
  bool wide = false;
  if (!ReadInt(cursor, position, wide)) return false;
  outside.position = outside.position || wide;
  hasTexCoord = false;
  hasNormal = false;
  if (*cursor == '/') {
    ++cursor;
    SkipBlanks(cursor);
    hasTexCoord = ReadInt(cursor, texCoord, wide);
    outside.texCoord = outside.texCoord || (hasTexCoord && wide);
    if (*cursor == '/') {
      ++cursor;
      SkipBlanks(cursor);
      hasNormal = ReadInt(cursor, normal, wide);
      outside.normal = outside.normal || (hasNormal && wide);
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
int32_t QuickCornerCount(const char* line, size_t from, size_t length) {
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
ECountStatement ScanCountLine(const char* line, const char*& cursor, int32_t& corners, size_t length = 0) {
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
  EFailure kind = EFailure::kNone;
  int32_t number = 0;  // the position number as written (kPositionRange)
  int32_t index = 0;   // the index it gives
  int32_t count = 0;   // positions in the file
};

std::wstring FailureText(const std::wstring& path, int64_t line, const SFailure& f) {
  std::wstring text = platform::DisplayPath(path) + L":" + std::to_wstring(line) + L": ";
  switch (f.kind) {
    case EFailure::kPositionNumbers:
      text += L"\"v\" needs three numbers";
      break;
    case EFailure::kTexCoordNumbers:
      text += L"\"vt\" needs two numbers";
      break;
    case EFailure::kNormalNumbers:
      text += L"\"vn\" needs three numbers";
      break;
    case EFailure::kCorner:
      text += L"face corner does not begin with an integer";
      break;
    case EFailure::kNumberRange:
      text += L"face number outside the signed 32-bit range";
      break;
    case EFailure::kPositionRange:
      text += L"face position " + std::to_wstring(f.number) + L" (index " + std::to_wstring(f.index) +
              L") is outside the " + std::to_wstring(f.count) + L" positions";
      break;
    case EFailure::kChanged:
      text += L"file changed between the counting and the reading pass";
      break;
    case EFailure::kNone:
      break;
  }
  return text + L"\n";
}

void ReportFailure(const std::wstring& path, int64_t line, const SFailure& f) {
  platform::DebugOutputW(FailureText(path, line, f).c_str());
}

void ReportText(const std::wstring& path, const wchar_t* what) {
  platform::DebugPrintW("%s: %s\n", platform::Utf8Text(platform::DisplayPath(path)).c_str(),
                        platform::Utf8Text(what).c_str());
}

// A path that exists but is not a regular file (a FIFO, a device, a folder) is refused before
// anything reads it; the line says so.
bool IsNotARegularFile(const std::wstring& path) {
  return platform::PathExists(path) && platform::FileLength(path) < 0;
}

const wchar_t* const kNotARegularFile = L"not a regular file (a folder, FIFO or device); not read";

// Why the file cannot be opened.
const wchar_t* OpenFailure(const std::wstring& path) {
  return IsNotARegularFile(path) ? kNotARegularFile : L"cannot open the file";
}

// One line per file for the lines that were longer than 255 bytes and lost their rest.
void ReportCutLines(const std::wstring& path, int64_t firstLine, int64_t count) {
  if (count == 0) return;
  platform::DebugPrintW("%s:%lld: line longer than 255 bytes cut to 255 (%lld %s cut in this file)\n",
                        platform::Utf8Text(platform::DisplayPath(path)).c_str(),
                        static_cast<long long>(firstLine), static_cast<long long>(count),
                        count == 1 ? "line" : "lines");
}

// Running state of the reading pass over one stretch of lines.
struct SReadState {
  int32_t p = 0, t = 0, n = 0;  // positions, texture coordinates, normals read so far
  int32_t positionCount = 0, texCoordCount = 0, normalCount = 0;  // what the sink was sized for
  int32_t material = 0;
  int32_t flags = 0;
  float scale = 1.0f;
  SFailure failure;
};

// Stores the numbers of a "v" (x, y, z), "vt" (u, v) or "vn" (x, y, z) statement read
// from the file; false (kChanged) when the counting pass did not count it.
template <class Out>
bool StoreVertex(ECountStatement kind, const float* values, SReadState& s, Out& out) {
  float x = values[0], y = values[1], z = values[2];
  if (kind == ECountStatement::kTexCoord) {
    if (s.t >= s.texCoordCount) {
      s.failure.kind = EFailure::kChanged;
      return false;
    }
    out.SetTexCoord(s.t, x, 1.0f - y);
    ++s.t;
    return true;
  }
  if (kind == ECountStatement::kNormal && (s.flags & ImportFlagIgnoreNormals)) return true;
  if (kind == ECountStatement::kPosition ? s.p >= s.positionCount : s.n >= s.normalCount) {
    s.failure.kind = EFailure::kChanged;
    return false;
  }
  if (s.flags & ImportFlagSwapYZ) {
    const float swappedY = z;
    z = -y;
    y = swappedY;
  }
  if (kind == ECountStatement::kPosition) {
    out.SetPosition(s.p, x * s.scale, y * s.scale, z * s.scale);
    ++s.p;
  } else {
    out.SetNormal(s.n, x, y, z);
    ++s.n;
  }
  return true;
}

// The reading pass for one line (keywords in the order "usemtl", "v", "vt", "vn", "f").
// Out receives the elements: SetPosition/SetNormal/SetTexCoord (index, values),
// UseMaterial (cursor after the keyword) -> material index or -1, AddPolygon (corners,
// count, material) -> false when the counting pass did not announce the triangles.
// False when the import fails at this line; s.failure says why.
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
    s.failure.kind = kind;
    return false;
  };
  const char first = static_cast<char>(*cursor | 0x20);
  if (first == 'u') {
    if (!keyword("usemtl", 6)) return true;
    const int32_t material = out.UseMaterial(cursor);
    if (material < 0) return fail(EFailure::kChanged);
    s.material = material;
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
      const bool ignoreNormals = (s.flags & ImportFlagIgnoreNormals) != 0;
      if (outside.position || (outside.texCoord && s.t > 0) || (outside.normal && !ignoreNormals))
        return fail(EFailure::kNumberRange);
      SIndexedCorner& c = corners[count++];
      c.Position = k >= 0 ? k - 1 : k + s.p;
      if (c.Position < 0 || c.Position >= s.positionCount) {
        s.failure = SFailure{EFailure::kPositionRange, k, c.Position, s.positionCount};
        return false;
      }
      c.Normal = c.Position;
      c.TexCoord = 0;
      if (hasT && s.t > 0) c.TexCoord = tv >= 0 ? tv - 1 : tv + s.t;
      if (hasN) c.Normal = nv >= 0 ? nv - 1 : nv + s.n;
      if (s.flags & ImportFlagIgnoreNormals) c.Normal = 0;
    }
    if (count >= 3 && !out.AddPolygon(corners, count, s.material)) return fail(EFailure::kChanged);
    return true;
  }
  return true;
}

}  // namespace

// --- materials and the MTL reader ---

CObjImporter::CObjImporter() { Materials.reserve(10); }

int32_t CObjImporter::FindOrAddMaterial(const std::string& name) {
  if (materialIndex_.size() != Materials.size()) {
    // Materials was changed from outside: index it again, first record of a name wins.
    materialIndex_.clear();
    for (size_t i = 0; i < Materials.size(); ++i)
      materialIndex_.emplace(Materials[i].Name, static_cast<int32_t>(i));
  }
  const auto found = materialIndex_.find(name);
  if (found != materialIndex_.end()) return found->second;
  SObjMaterial material;
  material.Name = name;
  Materials.push_back(std::move(material));
  const int32_t index = static_cast<int32_t>(Materials.size() - 1);
  materialIndex_.emplace(name, index);
  return index;
}

void CObjImporter::LoadMaterialLibrary(const std::wstring& path) {
  CLineReader reader;
  if (!reader.Open(path)) {
    // A missing library is no error; one that is not a file is worth a line.
    if (IsNotARegularFile(path)) ReportText(path, kNotARegularFile);
    return;
  }
  char line[kLineBytes];
  std::string name;
  int32_t current = -1;
  int64_t lineNumber = 0, cutLines = 0, firstCut = 0;
  while (!reader.AtEnd()) {
    reader.ReadLine(line);
    ++lineNumber;
    if (reader.LastLineCut && cutLines++ == 0) firstCut = lineNumber;
    const char* cursor = line;
    SkipBlanks(cursor);
    auto keyword = [&cursor](const char* word) {
      if (!MatchKeyword(cursor, word)) return false;
      cursor += strlen(word);
      SkipBlanks(cursor);
      return true;
    };
    if (keyword("newmtl")) {
      ReadToken(cursor, name);
      current = FindOrAddMaterial(name);
      continue;
    }
    if (current < 0) continue;
    SObjMaterial& m = Materials[static_cast<size_t>(current)];
    if (keyword("Kd")) {
      if (ReadFloat(cursor, m.Diffuse.x) && ReadFloat(cursor, m.Diffuse.y)) ReadFloat(cursor, m.Diffuse.z);
    } else if (keyword("Ks")) {
      if (ReadFloat(cursor, m.Specular.x) && ReadFloat(cursor, m.Specular.y)) ReadFloat(cursor, m.Specular.z);
    } else if (keyword("Ns")) {
      ReadFloat(cursor, m.SpecularPower);
    } else if (keyword("map_Kd")) {
      ReadTokenWide(cursor, m.DiffuseMap);
    } else if (keyword("map_Ks")) {
      ReadTokenWide(cursor, m.SpecularMap);
    } else if (keyword("bump")) {
      ReadTokenWide(cursor, m.BumpMap);
    }
  }
  ReportCutLines(path, firstCut, cutLines);
}

std::wstring CObjImporter::MaterialLibraryPath(const std::wstring& objPath) const {
  // A file in the working directory has no folder part; its library sits next to it, not
  // at the root.
  const std::wstring directory = DirectoryOf(objPath);
  return directory.empty() ? MaterialLibrary : directory + L"/" + MaterialLibrary;
}

bool CObjImporter::Load(const std::wstring& path, IIndexedMeshSink& sink, int32_t flags, float scale) {
  return LoadTwoPass(path, sink, flags, scale);
}

bool CObjImporter::Load(const std::wstring& path, SimpleIndexedMesh& mesh, int32_t flags, float scale) {
  return LoadChunked(path, mesh, flags, scale);
}

// --- two-pass reader ---

namespace {

// Hands the reading pass's elements to a sink, holding it to what the counting pass
// announced.
struct SSinkOut {
  IIndexedMeshSink& sink;
  CObjImporter& importer;
  const std::vector<int64_t>& announced;  // triangles per material
  std::vector<int64_t> added;
  std::string name;

  void SetPosition(int32_t i, float x, float y, float z) { sink.SetPosition(i, x, y, z); }
  void SetNormal(int32_t i, float x, float y, float z) { sink.SetNormal(i, x, y, z); }
  void SetTexCoord(int32_t i, float u, float v) { sink.SetTexCoord(i, u, v); }
  int32_t UseMaterial(const char* cursor) {
    ReadToken(cursor, name);
    return importer.FindOrAddMaterial(name);
  }
  bool AddPolygon(const SIndexedCorner* corners, uint32_t count, int32_t material) {
    const size_t m = static_cast<size_t>(material);
    if (m >= announced.size() || added[m] + (count - 2) > announced[m]) return false;
    added[m] += count - 2;
    sink.AddPolygon(corners, count, material);
    return true;
  }
};

}  // namespace

bool CObjImporter::LoadTwoPass(const std::wstring& path, IIndexedMeshSink& sink, int32_t flags, float scale) {
  char line[kLineBytes];
  std::string name;
  int64_t positions = 0, texCoords = 0, normals = 0, triangles = 0;
  std::vector<int64_t> announced;  // triangles per material
  {
    CLineReader reader;
    if (!reader.Open(path)) {
      ReportText(path, OpenFailure(path));
      return false;
    }
    int32_t material = 0;
    int64_t lineNumber = 0, cutLines = 0, firstCut = 0;
    while (!reader.AtEnd()) {
      reader.ReadLine(line);
      ++lineNumber;
      if (reader.LastLineCut && cutLines++ == 0) firstCut = lineNumber;
      const char* cursor;
      int32_t corners = 0;
      switch (ScanCountLine(line, cursor, corners)) {
        case ECountStatement::kUseMaterial:
          ReadToken(cursor, name);
          material = FindOrAddMaterial(name);
          break;
        case ECountStatement::kMaterialLibrary:
          ReadTokenWide(cursor, MaterialLibrary);
          break;
        case ECountStatement::kPosition:
          ++positions;
          break;
        case ECountStatement::kTexCoord:
          ++texCoords;
          break;
        case ECountStatement::kNormal:
          ++normals;
          break;
        case ECountStatement::kFace:
          if (Materials.empty()) material = FindOrAddMaterial("default");
          if (corners >= 3) {
            triangles += corners - 2;
            if (triangles > kMaxElements) {
              ReportText(path, L"more triangles than a mesh can hold");
              return false;
            }
            if (announced.size() <= static_cast<size_t>(material)) announced.resize(material + 1, 0);
            announced[static_cast<size_t>(material)] += corners - 2;
            sink.CountPolygon(corners, material);
          }
          break;
        case ECountStatement::kNone:
          break;
      }
    }
    ReportCutLines(path, firstCut, cutLines);
  }
  if (std::max({positions, texCoords, normals}) > kMaxElements) {
    ReportText(path, L"more elements than a mesh can hold");
    return false;
  }
  if (flags & ImportFlagIgnoreNormals) normals = 0;
  if (!MaterialLibrary.empty()) LoadMaterialLibrary(MaterialLibraryPath(path));
  sink.Begin(static_cast<int32_t>(positions), static_cast<int32_t>(normals), static_cast<int32_t>(texCoords),
             static_cast<int32_t>(Materials.size()));

  CLineReader reader;
  if (!reader.Open(path)) {
    ReportText(path, L"cannot open the file for the reading pass");
    return false;
  }
  SReadState state;
  state.positionCount = static_cast<int32_t>(positions);
  state.texCoordCount = static_cast<int32_t>(texCoords);
  state.normalCount = static_cast<int32_t>(normals);
  state.flags = flags;
  state.scale = scale;
  SSinkOut out{sink, *this, announced, std::vector<int64_t>(announced.size(), 0), {}};
  int64_t lineNumber = 0;
  while (!reader.AtEnd()) {
    reader.ReadLine(line);
    ++lineNumber;
    if (!ReadStatement(line, state, out)) {
      ReportFailure(path, lineNumber, state.failure);
      return false;
    }
  }
  return true;
}

// --- chunked reader ---

namespace {

// The next line of [cursor, end), split exactly as CLineReader::ReadLine splits: CR, LF,
// CR LF and LF CR end one line (a copy keeps at most 255 of its bytes). Its bytes are
// [cursor, the result); cursor moves past the line and its line end. A chunk ends right
// after a run of line-end bytes, so the pairing inside that run is the one a reader from
// the file's start sees.
const uint8_t* NextLine(const uint8_t*& cursor, const uint8_t* end) {
  const uint8_t* lineEnd = FindLineEnd(cursor, end);
  const uint8_t* scan = lineEnd;
  if (scan < end) {
    const uint8_t taken = *scan++;
    if (scan < end && *scan != taken && (*scan == '\r' || *scan == '\n')) ++scan;
  }
  cursor = scan;
  return lineEnd;
}

// "v", "vt" or "vn" at the first byte of the line [start, lineEnd), told from its raw bytes
// as ScanCountLine tells it from the line's copy; kNone when the line needs that full look.
ECountStatement QuickVertexStatement(const uint8_t* start, const uint8_t* lineEnd) {
  auto at = [start, lineEnd](size_t i) -> uint8_t { return start + i < lineEnd ? start[i] : 0; };
  auto wordEnd = [](uint8_t b) {
    const uint8_t lower = b | 0x20;
    return !(lower >= 'a' && lower <= 'z') && b != '_';
  };
  if ((at(0) | 0x20) != 'v') return ECountStatement::kNone;
  const uint8_t second = at(1);
  if (wordEnd(second)) return ECountStatement::kPosition;
  const uint8_t lower = second | 0x20;
  if ((lower == 't' || lower == 'n') && wordEnd(at(2)))
    return lower == 't' ? ECountStatement::kTexCoord : ECountStatement::kNormal;
  return ECountStatement::kNone;
}

struct SChunk {
  size_t begin = 0, end = 0;
  // Counting results.
  int64_t lines = 0, positions = 0, texCoords = 0, normals = 0;
  int64_t cutLines = 0, firstCut = 0;  // lines longer than 255 bytes; the first one's number
  bool faceBeforeMaterial = false;     // an "f" before the chunk's first "usemtl"
  std::vector<std::string> names;      // distinct "usemtl" names, first mention first
  std::vector<int32_t> useSequence;    // bucket of every "usemtl" in order
  std::vector<int64_t> triangles;      // per bucket: 0 = inherited material, 1 + i = names[i]
  bool hasLibrary = false;
  std::wstring library;
  // Merge results.
  int32_t p = 0, t = 0, n = 0;
  std::vector<int32_t> material;  // per bucket, global material index
  std::vector<int64_t> slot;      // per bucket, next triangle slot in the mesh
  std::vector<int64_t> slotEnd;
  // Reading result.
  bool failed = false;
  int64_t failedLine = 0;
  SFailure failure;
};

void CountChunk(const uint8_t* data, SChunk& chunk) {
  char line[kLineBytes] = {};  // QuickCornerCount reads its first 64 bytes
  std::unordered_map<std::string, int32_t> buckets;
  std::string name;
  chunk.triangles.assign(1, 0);
  int32_t bucket = 0;
  const uint8_t* cursor = data + chunk.begin;
  const uint8_t* end = data + chunk.end;
  while (cursor < end) {
    const uint8_t* start = cursor;
    const uint8_t* lineEnd = NextLine(cursor, end);
    const size_t length = static_cast<size_t>(lineEnd - start);
    ++chunk.lines;
    if (length > kLineBytes - 1 && chunk.cutLines++ == 0) chunk.firstCut = chunk.lines;
    const char* c = line;
    int32_t corners = 0;
    // Vertex statements, most lines of a file, are told without copying the line, and so
    // are short faces of the plain corner forms: "f", blanks, then what QuickCornerCount
    // takes, with 64 bytes of the chunk to read from the line's start.
    ECountStatement statement = QuickVertexStatement(start, lineEnd);
    if (statement == ECountStatement::kNone && length > 1 && length <= 64 && end - start >= 64 &&
        (start[0] | 0x20) == 'f' && start[1] >= 1 && start[1] <= 32) {
      size_t from = 2;
      while (from < length && start[from] >= 1 && start[from] <= 32) ++from;
      corners = QuickCornerCount(reinterpret_cast<const char*>(start), from, length);
      if (corners >= 0) statement = ECountStatement::kFace;
    }
    if (statement == ECountStatement::kNone) {
      CopyLine(line, start, end, std::min(length, kLineBytes - 1));
      statement = ScanCountLine(line, c, corners, std::min(length, kLineBytes - 1));
    }
    switch (statement) {
      case ECountStatement::kUseMaterial: {
        ReadToken(c, name);
        auto [it, added] = buckets.emplace(name, static_cast<int32_t>(chunk.names.size()) + 1);
        if (added) {
          chunk.names.push_back(name);
          chunk.triangles.push_back(0);
        }
        bucket = it->second;
        chunk.useSequence.push_back(bucket);
        break;
      }
      case ECountStatement::kMaterialLibrary:
        chunk.hasLibrary = true;
        ReadTokenWide(c, chunk.library);
        break;
      case ECountStatement::kPosition:
        ++chunk.positions;
        break;
      case ECountStatement::kTexCoord:
        ++chunk.texCoords;
        break;
      case ECountStatement::kNormal:
        ++chunk.normals;
        break;
      case ECountStatement::kFace:
        if (chunk.useSequence.empty()) chunk.faceBeforeMaterial = true;
        if (corners >= 3) chunk.triangles[static_cast<size_t>(bucket)] += corners - 2;
        break;
      case ECountStatement::kNone:
        break;
    }
  }
}

// Writes a chunk's elements straight into the mesh at the slots the merge gave it.
struct SDirectOut {
  SimpleIndexedMesh& mesh;
  SChunk& chunk;
  size_t uses = 0;
  int32_t bucket = 0;

  void SetPosition(int32_t i, float x, float y, float z) {
    mesh.Positions[static_cast<size_t>(i)] = {x, y, z};
  }
  void SetNormal(int32_t i, float x, float y, float z) { mesh.Normals[static_cast<size_t>(i)] = {x, y, z}; }
  void SetTexCoord(int32_t i, float u, float v) { mesh.TexCoords[static_cast<size_t>(i)] = {u, v}; }
  int32_t UseMaterial(const char*) {
    if (uses >= chunk.useSequence.size()) return -1;
    bucket = chunk.useSequence[uses++];
    return chunk.material[static_cast<size_t>(bucket)];
  }
  bool AddPolygon(const SIndexedCorner* corners, uint32_t count, int32_t material) {
    const size_t b = static_cast<size_t>(bucket);
    int64_t& slot = chunk.slot[b];
    if (slot + (count - 2) > chunk.slotEnd[b]) return false;
    SIndexedTriangle* out = mesh.Triangles.data() + slot;
    for (uint32_t k = 1; k + 1 < count; ++k)
      *out++ = SIndexedTriangle{{corners[0], corners[k], corners[k + 1]}, material};
    slot += count - 2;
    return true;
  }
};

void ReadChunk(const uint8_t* data, SChunk& chunk, SimpleIndexedMesh& mesh, SReadState state) {
  char line[kLineBytes];
  state.p = chunk.p;
  state.t = chunk.t;
  state.n = chunk.n;
  state.material = chunk.material[0];
  SDirectOut out{mesh, chunk};
  const uint8_t* cursor = data + chunk.begin;
  const uint8_t* end = data + chunk.end;
  int64_t lineNumber = 0;
  while (cursor < end) {
    const uint8_t* start = cursor;
    const uint8_t* lineEnd = NextLine(cursor, end);
    const size_t length = static_cast<size_t>(lineEnd - start);
    ++lineNumber;
    // A vertex line whose numbers all lie before its line end byte is read in place: the
    // scanners stop at that byte as at the copy's zero (only the blanks skipped after the
    // last number may run on, up to the zero byte after the file's bytes at the latest).
    // Anything else goes through the copy, so the failures stay those of ReadStatement.
    if (lineEnd < end && length < kLineBytes) {
      const ECountStatement kind = QuickVertexStatement(start, lineEnd);
      if (kind != ECountStatement::kNone) {
        const char* c = reinterpret_cast<const char*>(start) + (kind == ECountStatement::kPosition ? 1 : 2);
        const char* limit = reinterpret_cast<const char*>(lineEnd);
        SkipBlanks(c);
        float values[3] = {0.0f, 0.0f, 0.0f};
        const int count = kind == ECountStatement::kTexCoord ? 2 : 3;
        int read = 0;
        while (read < count && c < limit && ReadFloat(c, values[read])) ++read;
        if (read == count) {
          if (!StoreVertex(kind, values, state, out)) {
            chunk.failed = true;
            chunk.failedLine = lineNumber;
            chunk.failure = state.failure;
            return;
          }
          continue;
        }
      }
    }
    CopyLine(line, start, end, std::min(length, kLineBytes - 1));
    if (!ReadStatement(line, state, out)) {
      chunk.failed = true;
      chunk.failedLine = lineNumber;
      chunk.failure = state.failure;
      return;
    }
  }
}

// The file's bytes, read once. Large files are read in pieces on the worker threads, each
// through a handle of its own, so the copy and the page faults of the buffer are shared out.
struct SFileBytes {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
};

constexpr size_t kReadPieceBytes = size_t{4} << 20;

// False when the file cannot be opened or is too large to hold in memory; failure then says
// which. A file that changes while it is read gives the bytes of the size it had at the
// start, or fewer.
bool ReadWholeFile(const std::wstring& path, uint32_t threads, SFileBytes& out, const wchar_t*& failure) {
  failure = L"cannot open the file";
  FILE* file = platform::OpenFile(path, "rb");
  if (!file) {
    failure = OpenFailure(path);
    return false;
  }
  const int64_t length = platform::FileLength(path);
  if (length < 0) {
    fclose(file);
    return false;
  }
  failure = L"the file is too large to read into memory";
  if (static_cast<uint64_t>(length) >= SIZE_MAX / 2) {
    fclose(file);
    return false;
  }
  const size_t size = static_cast<size_t>(length);
  // One zero byte after the file's bytes: the in-place scans of the reading pass stop there.
  out.data.reset(new (std::nothrow) uint8_t[size + 1]);
  if (!out.data) {
    fclose(file);
    return false;
  }
  uint8_t* data = out.data.get();
  data[size] = 0;
  size_t pieces = std::min<size_t>(threads, size / kReadPieceBytes);
  if (size > static_cast<size_t>(LONG_MAX)) pieces = 1;  // offsets for fseek
  std::atomic<bool> complete{pieces > 1};
  if (pieces > 1) {
    platform::ParallelFor(pieces, threads, [&](size_t i) {
      const size_t begin = size / pieces * i;
      const size_t end = i + 1 == pieces ? size : size / pieces * (i + 1);
      FILE* piece = platform::OpenFile(path, "rb");
      if (!piece) {
        complete = false;
        return;
      }
      if (fseek(piece, static_cast<long>(begin), SEEK_SET) != 0 ||
          fread(data + begin, 1, end - begin, piece) != end - begin)
        complete = false;
      fclose(piece);
    });
  }
  if (complete) {
    out.size = size;
  } else {
    // One handle from the start, until the end or the length known at the start.
    size_t filled = 0;
    while (filled < size) {
      const size_t got = fread(data + filled, 1, size - filled, file);
      if (got == 0) break;
      filled += got;
    }
    out.size = filled;
    data[filled] = 0;
  }
  fclose(file);
  return true;
}

}  // namespace

bool CObjImporter::LoadChunked(const std::wstring& path, SimpleIndexedMesh& mesh, int32_t flags, float scale,
                               const SObjChunking& chunking) {
  const uint32_t threads = platform::ResolveThreadCount(chunking.Threads);
  SFileBytes bytes;
  const wchar_t* failure = nullptr;
  if (!ReadWholeFile(path, threads, bytes, failure)) {
    ReportText(path, failure);
    return false;
  }
  const uint8_t* data = bytes.data.get();
  const size_t size = bytes.size;
  size_t chunkBytes = chunking.ChunkBytes;
  if (chunkBytes == 0) chunkBytes = std::max<size_t>(size_t{1} << 20, size / (size_t{threads} * 4) + 1);

  // Chunks begin at the first byte after a run of line-end bytes.
  std::vector<SChunk> chunks;
  for (size_t begin = 0; begin < size || chunks.empty();) {
    size_t end = std::min(size, begin + chunkBytes);
    while (end < size && data[end] != '\r' && data[end] != '\n') ++end;
    while (end < size && (data[end] == '\r' || data[end] == '\n')) ++end;
    SChunk& chunk = chunks.emplace_back();
    chunk.begin = begin;
    chunk.end = end;
    begin = end;
    if (size == 0) break;
  }

  platform::ParallelFor(chunks.size(), threads, [&](size_t i) { CountChunk(data, chunks[i]); });
  {
    int64_t lineBase = 0, cutLines = 0, firstCut = 0;
    for (const SChunk& chunk : chunks) {
      if (chunk.cutLines && cutLines == 0) firstCut = lineBase + chunk.firstCut;
      cutLines += chunk.cutLines;
      lineBase += chunk.lines;
    }
    ReportCutLines(path, firstCut, cutLines);
  }

  // Merge in file order: materials in order of first mention, element offsets, the current
  // material at every chunk start, and the triangle announcements.
  int64_t positions = 0, texCoords = 0, normals = 0, triangles = 0;
  int32_t current = 0;
  std::vector<int64_t> announced;
  for (SChunk& chunk : chunks) {
    if (chunk.faceBeforeMaterial && Materials.empty()) current = FindOrAddMaterial("default");
    chunk.material.assign(chunk.triangles.size(), current);
    for (size_t i = 0; i < chunk.names.size(); ++i) chunk.material[i + 1] = FindOrAddMaterial(chunk.names[i]);
    if (!chunk.useSequence.empty()) current = chunk.material[static_cast<size_t>(chunk.useSequence.back())];
    if (chunk.hasLibrary) MaterialLibrary = chunk.library;
    chunk.p = static_cast<int32_t>(std::min(positions, kMaxElements));
    chunk.t = static_cast<int32_t>(std::min(texCoords, kMaxElements));
    chunk.n = static_cast<int32_t>(std::min(normals, kMaxElements));
    positions += chunk.positions;
    texCoords += chunk.texCoords;
    if (!(flags & ImportFlagIgnoreNormals)) normals += chunk.normals;
    for (size_t b = 0; b < chunk.triangles.size(); ++b) {
      if (chunk.triangles[b] == 0) continue;
      const size_t m = static_cast<size_t>(chunk.material[b]);
      if (announced.size() <= m) announced.resize(m + 1, 0);
      announced[m] += chunk.triangles[b];
      triangles += chunk.triangles[b];
    }
  }
  if (std::max({positions, texCoords, normals, triangles}) > kMaxElements) {
    ReportText(path, L"more elements than a mesh can hold");
    return false;
  }
  // The announcements, as the counting pass's CountPolygon calls would leave them.
  mesh.TriangleCount += static_cast<int32_t>(triangles);
  if (mesh.MaterialRanges.size() < announced.size())
    mesh.MaterialRanges.resize(announced.size(), SMaterialRange{0, 0});
  for (size_t m = 0; m < announced.size(); ++m)
    mesh.MaterialRanges[m].Count += static_cast<int32_t>(announced[m]);

  if (!MaterialLibrary.empty()) LoadMaterialLibrary(MaterialLibraryPath(path));
  mesh.Begin(static_cast<int32_t>(positions), static_cast<int32_t>(normals), static_cast<int32_t>(texCoords),
             static_cast<int32_t>(Materials.size()));

  // Triangle slots: every chunk continues its materials' ranges where the previous chunk
  // stopped; the inherited bucket comes first, as its faces precede the chunk's "usemtl".
  std::vector<int64_t> running(announced.size(), 0);
  for (SChunk& chunk : chunks) {
    chunk.slot.assign(chunk.triangles.size(), 0);
    chunk.slotEnd.assign(chunk.triangles.size(), 0);
    for (size_t b = 0; b < chunk.triangles.size(); ++b) {
      if (chunk.triangles[b] == 0) continue;
      const size_t m = static_cast<size_t>(chunk.material[b]);
      const int64_t first = m < mesh.MaterialRanges.size() ? mesh.MaterialRanges[m].First : 0;
      chunk.slot[b] = first + running[m];
      running[m] += chunk.triangles[b];
      chunk.slotEnd[b] = std::min<int64_t>(first + running[m], static_cast<int64_t>(mesh.Triangles.size()));
    }
  }

  SReadState state;
  state.positionCount = static_cast<int32_t>(positions);
  state.texCoordCount = static_cast<int32_t>(texCoords);
  state.normalCount = static_cast<int32_t>(normals);
  state.flags = flags;
  state.scale = scale;
  platform::ParallelFor(chunks.size(), threads, [&](size_t i) { ReadChunk(data, chunks[i], mesh, state); });

  // The first failing line in file order is the one reported.
  int64_t lineBase = 0;
  for (const SChunk& chunk : chunks) {
    if (chunk.failed) {
      ReportFailure(path, lineBase + chunk.failedLine, chunk.failure);
      return false;
    }
    lineBase += chunk.lines;
  }
  for (size_t m = 0; m < announced.size() && m < mesh.MaterialRanges.size(); ++m)
    mesh.MaterialRanges[m].Count += static_cast<int32_t>(announced[m]);
  return true;
}
