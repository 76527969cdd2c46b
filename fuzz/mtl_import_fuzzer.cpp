// Fuzzes the MTL reader on its own: the input is the material library.
#include "fuzz_support.h"
#include "geometry/obj_importer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring path = fuzz::WriteScratch("fuzz.mtl", data, size);
  fuzz::CapturedOutput().clear();
  CObjImporter importer;
  importer.FindOrAddMaterial("used");
  importer.LoadMaterialLibrary(path);
  size_t bytes = 0;
  for (const SObjMaterial& m : importer.Materials)
    bytes += m.Name.size() + m.DiffuseMap.size() + m.SpecularMap.size() + m.BumpMap.size();
  if (bytes > size + 4) __builtin_trap();  // names come from the file, byte for byte
  return 0;
}
