// The plain OBJ reader that CObjImporter's in-memory reader is checked against: two passes over
// the file through CLineReader (a counting pass that calls sink.CountPolygon for every face and
// sizes the sink with one Begin, then a reading pass that hands every element to the sink in
// file order), each line taken apart by the statements of geometry/obj_statements.h. It gives
// the mesh, the materials (in importer), the result and the debug lines that CObjImporter::Load
// must give; a file that changes between the passes fails with a line of its own.
#pragma once

#include <cstdint>
#include <string>

#include "geometry/indexed_mesh.h"
#include "geometry/obj_importer.h"

namespace oracles {

// Imports the OBJ file at path into sink, with importer's material list and library name.
bool LoadTwoPass(CObjImporter& importer, const std::wstring& path, IIndexedMeshSink& sink, int32_t flags,
                 float scale);

}  // namespace oracles
