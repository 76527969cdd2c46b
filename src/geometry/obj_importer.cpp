#include "geometry/obj_importer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "geometry/line_reader.h"
#include "geometry/obj_statements.h"
#include "platform/file_buffer.h"
#include "platform/parallel_for.h"
#include "platform/platform.h"

// --- sections ---
// materials and the MTL reader
// the in-memory reader: line splitting, chunk counting, merge, parallel reading
// (the statements themselves: obj_statements.h)

using namespace obj_statements;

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
  return LoadInMemory(path, nullptr, &sink, flags, scale, SObjChunking{});
}

bool CObjImporter::Load(const std::wstring& path, SimpleIndexedMesh& mesh, int32_t flags, float scale) {
  return LoadChunked(path, mesh, flags, scale);
}

// --- the in-memory reader ---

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
  size_t Begin = 0, End = 0;
  // Counting results.
  int64_t Lines = 0, Positions = 0, TexCoords = 0, Normals = 0;
  int64_t CutLines = 0, FirstCut = 0;  // lines longer than 255 bytes; the first one's number
  bool FaceBeforeMaterial = false;     // an "f" before the chunk's first "usemtl"
  std::vector<std::string> Names;      // distinct "usemtl" names, first mention first
  std::vector<int32_t> UseSequence;    // bucket of every "usemtl" in order
  std::vector<int64_t> Triangles;      // per bucket: 0 = inherited material, 1 + i = Names[i]
  bool HasLibrary = false;
  std::wstring Library;
  // Merge results.
  int32_t PositionsBefore = 0, TexCoordsBefore = 0, NormalsBefore = 0;
  std::vector<int32_t> BucketMaterial;  // per bucket, global material index
  std::vector<int64_t> Slot;            // per bucket, next triangle slot in the mesh
  std::vector<int64_t> SlotEnd;
  // Reading result.
  bool Failed = false;
  int64_t FailedLine = 0;
  SFailure Failure;
};

// faces, when given, receives the corner count and bucket of every face of 3 or more corners,
// in file order (what a sink's CountPolygon calls are replayed from).
void CountChunk(const uint8_t* data, SChunk& chunk, std::vector<int32_t>* faces) {
  char line[kLineBytes] = {};  // QuickCornerCount reads its first 64 bytes
  std::unordered_map<std::string, int32_t> buckets;
  std::string name;
  chunk.Triangles.assign(1, 0);
  int32_t bucket = 0;
  const uint8_t* cursor = data + chunk.Begin;
  const uint8_t* end = data + chunk.End;
  while (cursor < end) {
    const uint8_t* start = cursor;
    const uint8_t* lineEnd = NextLine(cursor, end);
    const size_t length = static_cast<size_t>(lineEnd - start);
    ++chunk.Lines;
    if (length > kLineBytes - 1 && chunk.CutLines++ == 0) chunk.FirstCut = chunk.Lines;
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
        auto [it, added] = buckets.emplace(name, static_cast<int32_t>(chunk.Names.size()) + 1);
        if (added) {
          chunk.Names.push_back(name);
          chunk.Triangles.push_back(0);
        }
        bucket = it->second;
        chunk.UseSequence.push_back(bucket);
        break;
      }
      case ECountStatement::kMaterialLibrary:
        chunk.HasLibrary = true;
        ReadTokenWide(c, chunk.Library);
        break;
      case ECountStatement::kPosition:
        ++chunk.Positions;
        break;
      case ECountStatement::kTexCoord:
        ++chunk.TexCoords;
        break;
      case ECountStatement::kNormal:
        ++chunk.Normals;
        break;
      case ECountStatement::kFace:
        if (chunk.UseSequence.empty()) chunk.FaceBeforeMaterial = true;
        if (corners >= 3) {
          chunk.Triangles[static_cast<size_t>(bucket)] += corners - 2;
          if (faces) faces->insert(faces->end(), {corners, bucket});
        }
        break;
      case ECountStatement::kNone:
        break;
    }
  }
}

// Writes a chunk's elements straight into the mesh at the slots the merge gave it.
struct SDirectOut {
  SimpleIndexedMesh& Mesh;
  SChunk& Chunk;
  size_t Uses = 0;
  int32_t Bucket = 0;

  void SetPosition(int32_t i, float x, float y, float z) {
    Mesh.Positions[static_cast<size_t>(i)] = {x, y, z};
  }
  void SetNormal(int32_t i, float x, float y, float z) { Mesh.Normals[static_cast<size_t>(i)] = {x, y, z}; }
  void SetTexCoord(int32_t i, float u, float v) { Mesh.TexCoords[static_cast<size_t>(i)] = {u, v}; }
  int32_t UseMaterial(const char*) {
    if (Uses >= Chunk.UseSequence.size()) return -1;
    Bucket = Chunk.UseSequence[Uses++];
    return Chunk.BucketMaterial[static_cast<size_t>(Bucket)];
  }
  bool AddPolygon(const SIndexedCorner* corners, uint32_t count, int32_t material) {
    const size_t b = static_cast<size_t>(Bucket);
    int64_t& slot = Chunk.Slot[b];
    if (slot + (count - 2) > Chunk.SlotEnd[b]) return false;
    SIndexedTriangle* out = Mesh.Triangles.data() + slot;
    for (uint32_t k = 1; k + 1 < count; ++k)
      *out++ = SIndexedTriangle{{corners[0], corners[k], corners[k + 1]}, material};
    slot += count - 2;
    return true;
  }
};

// --- the reading pass's fast paths ---
//
// Nearly every line of a file is a vertex statement with its numbers or a face of the plain
// corner forms. Those are read in place from the file's bytes, and the line end is found by the
// scan itself; any line they do not take as a whole goes through the line copy and
// ReadStatement, which also gives every failure. Both paths therefore read exactly the same
// elements. Within a chunk every line ends with a CR or LF byte of the chunk, or with the zero
// byte after the file's bytes, so the scans below never run past the chunk.

// A blank inside a line: bytes 1 to 32 but the line ends.
inline bool IsInlineBlank(uint8_t b) { return b >= 1 && b <= 32 && b != '\r' && b != '\n'; }

inline const uint8_t* SkipInlineBlanks(const uint8_t* p) {
  while (IsInlineBlank(*p)) ++p;
  return p;
}

// The line end at p after the statement's last number: the place after a CR or LF (the pair
// CR LF or LF CR taken as one, as NextLine does), or end when p is the end of the file's bytes;
// null when p holds anything else, or the line would be longer than 255 bytes (which the copy
// would cut).
inline const uint8_t* LineEndAt(const uint8_t* start, const uint8_t* p, const uint8_t* end) {
  if (p - start >= static_cast<ptrdiff_t>(kLineBytes)) return nullptr;
  const uint8_t taken = *p;
  if (taken != '\r' && taken != '\n') return p == end ? end : nullptr;
  const uint8_t* next = p + 1;
  if (next < end && *next != taken && (*next == '\r' || *next == '\n')) ++next;
  return next;
}

// "v", "vt" or "vn", a blank, then exactly the two or three numbers the statement needs with
// blanks between them (read as ReadFloat reads them), then only blanks up to the line end.
// The next line's start, with kind and values set; null when the line is of any other form.
inline const uint8_t* QuickVertexLine(const uint8_t* start, const uint8_t* end, ECountStatement& kind,
                                      float values[3]) {
  const uint8_t second = start[1];
  const uint8_t* p;
  if (IsInlineBlank(second)) {
    kind = ECountStatement::kPosition;
    p = start + 2;
  } else {
    const uint8_t lower = second | 0x20;
    if ((lower != 't' && lower != 'n') || !IsInlineBlank(start[2])) return nullptr;
    kind = lower == 't' ? ECountStatement::kTexCoord : ECountStatement::kNormal;
    p = start + 3;
  }
  const int count = kind == ECountStatement::kTexCoord ? 2 : 3;
  const char* c = reinterpret_cast<const char*>(SkipInlineBlanks(p));
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      // The numbers are apart by blanks, as ReadFloat's skip leaves them.
      const char* before = c;
      c = reinterpret_cast<const char*>(SkipInlineBlanks(reinterpret_cast<const uint8_t*>(c)));
      if (c == before) return nullptr;
    }
    if (!ReadFloatDigits(c, values[i])) return nullptr;
  }
  return LineEndAt(start, SkipInlineBlanks(reinterpret_cast<const uint8_t*>(c)), end);
}

// "f", a blank, then corners of the plain forms: numbers of 1 to 9 digits (no sign, so none
// outside the 32-bit range), p, p/t, p/t/n or p//n, apart by blanks, at most 32, every position
// inside the file's positions, then the line end. The corners are those ReadStatement gives;
// the next line's start, with count set; null when the line is of any other form (a "-", a
// blank next to a "/", a long number, a 33rd corner, a position outside, any other byte).
inline const uint8_t* QuickFaceLine(const uint8_t* start, const uint8_t* end, const SReadState& s,
                                    SIndexedCorner* corners, uint32_t& count) {
  const uint8_t* p = start + 2;
  // A number of 1 to 9 digits at p.
  auto number = [&p](int32_t& value) {
    uint32_t digit = static_cast<uint32_t>(*p) - '0';
    if (digit > 9) return false;
    uint32_t v = digit;
    const uint8_t* first = p;
    while ((digit = static_cast<uint32_t>(*++p) - '0') <= 9) v = v * 10u + digit;
    if (p - first > 9) return false;
    value = static_cast<int32_t>(v);
    return true;
  };
  const bool ignoreNormals = (s.Flags & ImportFlagIgnoreNormals) != 0;
  p = SkipInlineBlanks(p);
  count = 0;
  while (*p != '\r' && *p != '\n' && *p != 0) {
    if (count == kMaxCorners) return nullptr;
    int32_t k, value;
    if (!number(k)) return nullptr;
    SIndexedCorner& c = corners[count++];
    c.Position = k - 1;
    if (c.Position < 0 || c.Position >= s.PositionCount) return nullptr;
    c.Normal = c.Position;
    c.TexCoord = 0;
    if (*p == '/') {
      ++p;
      if (*p != '/') {
        if (!number(value)) return nullptr;
        if (s.TexCoordsRead > 0) c.TexCoord = value - 1;
      }
      if (*p == '/') {
        ++p;
        if (!number(value)) return nullptr;
        c.Normal = value - 1;
      }
    }
    if (ignoreNormals) c.Normal = 0;
    // The corner ends at a blank or the line end; a "/" after blanks would continue it.
    const uint8_t* after = SkipInlineBlanks(p);
    if (after == p && *p != '\r' && *p != '\n' && *p != 0) return nullptr;
    if (*after == '/') return nullptr;
    p = after;
  }
  return LineEndAt(start, p, end);
}

template <class Out>
void ReadChunk(const uint8_t* data, SChunk& chunk, Out& out, SReadState state) {
  char line[kLineBytes];
  state.PositionsRead = chunk.PositionsBefore;
  state.TexCoordsRead = chunk.TexCoordsBefore;
  state.NormalsRead = chunk.NormalsBefore;
  state.Material = chunk.BucketMaterial[0];
  const uint8_t* cursor = data + chunk.Begin;
  const uint8_t* end = data + chunk.End;
  int64_t lineNumber = 0;
  auto fail = [&]() {
    chunk.Failed = true;
    chunk.FailedLine = lineNumber;
    chunk.Failure = state.Failure;
  };
  while (cursor < end) {
    const uint8_t* start = cursor;
    ++lineNumber;
    const uint8_t first = start[0] | 0x20;
    if (first == 'v') {
      ECountStatement kind;
      float values[3];
      if (const uint8_t* next = QuickVertexLine(start, end, kind, values)) {
        if (!StoreVertex(kind, values, state, out)) return fail();
        cursor = next;
        continue;
      }
    } else if (first == 'f' && IsInlineBlank(start[1])) {
      // A polygon the counting pass did not announce is left to ReadStatement, which fails at
      // it as it does for every other line.
      SIndexedCorner corners[kMaxCorners];
      uint32_t count = 0;
      if (const uint8_t* next = QuickFaceLine(start, end, state, corners, count)) {
        if (count < 3 || out.AddPolygon(corners, count, state.Material)) {
          cursor = next;
          continue;
        }
      }
    }
    const uint8_t* lineEnd = NextLine(cursor, end);
    const size_t length = static_cast<size_t>(lineEnd - start);
    // A vertex line whose numbers all lie before its line end byte is read in place: the
    // scanners stop at that byte as at the copy's zero (only the blanks skipped after the
    // last number may run on, up to the zero byte after the file's bytes at the latest).
    // This takes the lines with more numbers than needed ("v x y z w", colours).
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
          if (!StoreVertex(kind, values, state, out)) return fail();
          continue;
        }
      }
    }
    CopyLine(line, start, end, std::min(length, kLineBytes - 1));
    if (!ReadStatement(line, state, out)) return fail();
  }
}

// The file's bytes, read once. Large files are read in pieces on the worker threads, each
// through a handle of its own, so the copy and the page faults of the buffer are shared out.
struct SFileBytes {
  platform::CFileBuffer Buffer;
  size_t Size = 0;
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
  if (!out.Buffer.Allocate(size + 1)) {
    fclose(file);
    return false;
  }
  uint8_t* data = out.Buffer.Data();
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
    out.Size = size;
  } else {
    // One handle from the start, until the end or the length known at the start.
    size_t filled = 0;
    while (filled < size) {
      const size_t got = fread(data + filled, 1, size - filled, file);
      if (got == 0) break;
      filled += got;
    }
    out.Size = filled;
    data[filled] = 0;
  }
  fclose(file);
  return true;
}

}  // namespace

bool CObjImporter::LoadChunked(const std::wstring& path, SimpleIndexedMesh& mesh, int32_t flags, float scale,
                               const SObjChunking& chunking) {
  return LoadInMemory(path, &mesh, nullptr, flags, scale, chunking);
}

bool CObjImporter::LoadInMemory(const std::wstring& path, SimpleIndexedMesh* mesh, IIndexedMeshSink* sink,
                                int32_t flags, float scale, const SObjChunking& chunking) {
  // A sink gets its calls in file order from one thread: one chunk.
  const uint32_t threads = sink ? 1 : platform::ResolveThreadCount(chunking.Threads);
  SFileBytes bytes;
  const wchar_t* failure = nullptr;
  if (!ReadWholeFile(path, threads, bytes, failure)) {
    ReportText(path, failure);
    return false;
  }
  const uint8_t* data = bytes.Buffer.Data();
  const size_t size = bytes.Size;
  size_t chunkBytes = chunking.ChunkBytes;
  if (chunkBytes == 0) chunkBytes = std::max<size_t>(size_t{1} << 20, size / (size_t{threads} * 4) + 1);
  if (sink) chunkBytes = size + 1;

  // Chunks begin at the first byte after a run of line-end bytes.
  std::vector<SChunk> chunks;
  for (size_t begin = 0; begin < size || chunks.empty();) {
    size_t end = std::min(size, begin + chunkBytes);
    while (end < size && data[end] != '\r' && data[end] != '\n') ++end;
    while (end < size && (data[end] == '\r' || data[end] == '\n')) ++end;
    SChunk& chunk = chunks.emplace_back();
    chunk.Begin = begin;
    chunk.End = end;
    begin = end;
    if (size == 0) break;
  }

  std::vector<int32_t> faces;
  platform::ParallelFor(chunks.size(), threads,
                        [&](size_t i) { CountChunk(data, chunks[i], sink ? &faces : nullptr); });
  {
    int64_t lineBase = 0, cutLines = 0, firstCut = 0;
    for (const SChunk& chunk : chunks) {
      if (chunk.CutLines && cutLines == 0) firstCut = lineBase + chunk.FirstCut;
      cutLines += chunk.CutLines;
      lineBase += chunk.Lines;
    }
    ReportCutLines(path, firstCut, cutLines);
  }

  // Merge in file order: materials in order of first mention, element offsets, the current
  // material at every chunk start, and the triangle announcements.
  int64_t positions = 0, texCoords = 0, normals = 0, triangles = 0;
  int32_t current = 0;
  std::vector<int64_t> announced;
  for (SChunk& chunk : chunks) {
    if (chunk.FaceBeforeMaterial && Materials.empty()) current = FindOrAddMaterial("default");
    chunk.BucketMaterial.assign(chunk.Triangles.size(), current);
    for (size_t i = 0; i < chunk.Names.size(); ++i)
      chunk.BucketMaterial[i + 1] = FindOrAddMaterial(chunk.Names[i]);
    if (!chunk.UseSequence.empty())
      current = chunk.BucketMaterial[static_cast<size_t>(chunk.UseSequence.back())];
    if (chunk.HasLibrary) MaterialLibrary = chunk.Library;
    chunk.PositionsBefore = static_cast<int32_t>(std::min(positions, kMaxElements));
    chunk.TexCoordsBefore = static_cast<int32_t>(std::min(texCoords, kMaxElements));
    chunk.NormalsBefore = static_cast<int32_t>(std::min(normals, kMaxElements));
    positions += chunk.Positions;
    texCoords += chunk.TexCoords;
    if (!(flags & ImportFlagIgnoreNormals)) normals += chunk.Normals;
    for (size_t b = 0; b < chunk.Triangles.size(); ++b) {
      if (chunk.Triangles[b] == 0) continue;
      const size_t m = static_cast<size_t>(chunk.BucketMaterial[b]);
      if (announced.size() <= m) announced.resize(m + 1, 0);
      announced[m] += chunk.Triangles[b];
      triangles += chunk.Triangles[b];
    }
  }
  if (std::max({positions, texCoords, normals, triangles}) > kMaxElements) {
    ReportText(path, L"more elements than a mesh can hold");
    return false;
  }
  // The announcements, as the counting pass's CountPolygon calls would leave them.
  if (mesh) {
    mesh->TriangleCount += static_cast<int32_t>(triangles);
    if (mesh->MaterialRanges.size() < announced.size())
      mesh->MaterialRanges.resize(announced.size(), SMaterialRange{0, 0});
    for (size_t m = 0; m < announced.size(); ++m)
      mesh->MaterialRanges[m].Count += static_cast<int32_t>(announced[m]);
  } else {
    const SChunk& chunk = chunks.front();
    for (size_t f = 0; f + 1 < faces.size(); f += 2)
      sink->CountPolygon(faces[f], chunk.BucketMaterial[static_cast<size_t>(faces[f + 1])]);
  }

  if (!MaterialLibrary.empty()) LoadMaterialLibrary(MaterialLibraryPath(path));
  IIndexedMeshSink& target = mesh ? *mesh : *sink;
  target.Begin(static_cast<int32_t>(positions), static_cast<int32_t>(normals),
               static_cast<int32_t>(texCoords), static_cast<int32_t>(Materials.size()));

  // Triangle slots: every chunk continues its materials' ranges where the previous chunk
  // stopped; the inherited bucket comes first, as its faces precede the chunk's "usemtl". (A
  // sink places its triangles itself.)
  std::vector<int64_t> running(announced.size(), 0);
  for (SChunk& chunk : chunks) {
    if (!mesh) break;
    chunk.Slot.assign(chunk.Triangles.size(), 0);
    chunk.SlotEnd.assign(chunk.Triangles.size(), 0);
    for (size_t b = 0; b < chunk.Triangles.size(); ++b) {
      if (chunk.Triangles[b] == 0) continue;
      const size_t m = static_cast<size_t>(chunk.BucketMaterial[b]);
      const int64_t first = m < mesh->MaterialRanges.size() ? mesh->MaterialRanges[m].First : 0;
      chunk.Slot[b] = first + running[m];
      running[m] += chunk.Triangles[b];
      chunk.SlotEnd[b] = std::min<int64_t>(first + running[m], static_cast<int64_t>(mesh->Triangles.size()));
    }
  }

  const SReadState state(positions, texCoords, normals, flags, scale);
  if (mesh) {
    platform::ParallelFor(chunks.size(), threads, [&](size_t i) {
      SDirectOut out{*mesh, chunks[i]};
      ReadChunk(data, chunks[i], out, state);
    });
  } else {
    SSinkOut out{*sink, *this, announced, std::vector<int64_t>(announced.size(), 0), {}};
    ReadChunk(data, chunks.front(), out, state);
  }

  // The first failing line in file order is the one reported.
  int64_t lineBase = 0;
  for (const SChunk& chunk : chunks) {
    if (chunk.Failed) {
      ReportFailure(path, lineBase + chunk.FailedLine, chunk.Failure);
      return false;
    }
    lineBase += chunk.Lines;
  }
  for (size_t m = 0; mesh && m < announced.size() && m < mesh->MaterialRanges.size(); ++m)
    mesh->MaterialRanges[m].Count += static_cast<int32_t>(announced[m]);
  return true;
}
