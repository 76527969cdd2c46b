/*
 * Reads the file twice through one line buffer: the first pass scans each line only for its kind
 * and corner count, the second hands each line to ReadStatement. The first pass leaves material
 * numbers in importer and triangle totals in announced, and the second takes both along in
 * SSinkOut. Errors found while counting return before sink.Begin, though CountPolygon may have
 * been called by then; errors in the second pass leave a sink already begun.
 */
#include "oracles/obj_two_pass.h"

#include <algorithm>
#include <string>
#include <vector>

#include "geometry/line_reader.h"
#include "geometry/obj_statements.h"

namespace oracles {

using namespace obj_statements;

bool LoadTwoPass(CObjImporter& importer, const std::wstring& path, IIndexedMeshSink& sink, int32_t flags,
                 float scale) {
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
          material = importer.FindOrAddMaterial(name);
          break;
        case ECountStatement::kMaterialLibrary:
          ReadTokenWide(cursor, importer.MaterialLibrary);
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
          // With an empty list there is no material for the face to refer to, so one is made. If
          // importer already holds materials, a face ahead of any material statement counts under
          // number 0.
          if (importer.Materials.empty()) material = importer.FindOrAddMaterial("default");
          if (corners >= 3) {
            // A polygon of n corners counts as n - 2 triangles, so a quad adds 2. Faces below
            // three corners add nothing.
            triangles += corners - 2;
            if (triangles > kMaxElements) {
              ReportText(path, L"more triangles than a mesh can hold");
              return false;
            }
            // Grows only as far as the highest material that has a face, so announced can be
            // shorter than importer.Materials; skipped numbers get 0.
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
  // Must come before the int32_t casts in Begin, as the counts are 64-bit.
  if (std::max({positions, texCoords, normals}) > kMaxElements) {
    ReportText(path, L"more elements than a mesh can hold");
    return false;
  }
  // Cleared ahead of Begin and SReadState so both see zero normals; the limit above still applies
  // to the ones in the file.
  if (flags & ImportFlagIgnoreNormals) normals = 0;
  if (!importer.MaterialLibrary.empty()) importer.LoadMaterialLibrary(importer.MaterialLibraryPath(path));
  sink.Begin(static_cast<int32_t>(positions), static_cast<int32_t>(normals), static_cast<int32_t>(texCoords),
             static_cast<int32_t>(importer.Materials.size()));

  CLineReader reader;
  if (!reader.Open(path)) {
    ReportText(path, L"cannot open the file for the reading pass");
    return false;
  }
  SReadState state(positions, texCoords, normals, flags, scale);
  SSinkOut out{sink, importer, announced, std::vector<int64_t>(announced.size(), 0), {}};
  int64_t lineNumber = 0;
  while (!reader.AtEnd()) {
    reader.ReadLine(line);
    ++lineNumber;
    if (!ReadStatement(line, state, out)) {
      ReportFailure(path, lineNumber, state.Failure);
      return false;
    }
  }
  return true;
}

}  // namespace oracles
