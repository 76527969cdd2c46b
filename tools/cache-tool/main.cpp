// penumbrix-cache: warms and inspects mesh cache files without a GPU.
//
//   penumbrix-cache <obj path> <import flags> <import scale> [--out FILE] [--scene-node-base N]
//       Imports the OBJ file, builds the render mesh and writes its cache file exactly as the
//       program's mesh loader does, always importing anew (an existing file is replaced). The
//       default file is the loader's own name, Cache\<path with "#">_<flags>_<scale>.mesh
//       under the working directory; "/" in the paths given is taken as "\". The upload goes
//       to a recording device; SceneNodeBase is what an upload into a scene already holding
//       N nodes gives (default 0). A failed import still writes the empty 52-byte file, as the
//       loader does, and exits with 1; so does a file that cannot be written whole or renamed
//       into place (the reason goes to stderr, and a file already there keeps its bytes).
//   penumbrix-cache --dump FILE
//       Prints the counts, bounds and the first records of a cache file; exits with 1 when
//       the file cannot be read or is damaged.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gfx/gfx.h"
#include "mesh/mesh_cache.h"
#include "mesh/render_mesh.h"
#include "platform/memory.h"
#include "platform/platform.h"

namespace {

constexpr size_t kDumpRecords = 4;

int Usage() {
  std::fprintf(stderr,
               "usage: penumbrix-cache <obj path> <import flags> <import scale> [--out FILE] "
               "[--scene-node-base N]\n"
               "       penumbrix-cache --dump FILE\n");
  return 2;
}

// A program path from an argument: wide (the argument's UTF-8, or the wide command line on
// Windows), "\" separators.
std::wstring ProgramPath(char** argv, int index) {
  std::wstring path = platform::CommandLineArgument(argv, index);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

bool ParseInt(const char* text, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end != text && *end == 0;
}

// Stands in for the GPU scene: every mesh gets the same root node index.
class CFixedRootScene final : public IMeshScene {
 public:
  explicit CFixedRootScene(int32_t root) : root_(root) {}
  int32_t AddMesh(const RenderMesh&, const void*, uint32_t, const std::vector<uint32_t>&) override {
    return root_;
  }

 private:
  int32_t root_;
};

void PrintFloat3(const char* label, const Float3& v) { std::printf("%s(%g, %g, %g)", label, v.x, v.y, v.z); }

int Dump(char** argv, int index) {
  const char* file = argv[index];
  const std::wstring path = ProgramPath(argv, index);
  CMeshArchive archive;
  if (!archive.OpenRead(path)) {
    std::fprintf(stderr, "penumbrix-cache: cannot read %s\n", file);
    return 1;
  }
  const size_t size = archive.Buffer.size();
  int32_t version = 0;
  uint32_t tag = 0;
  if (size >= 4) std::memcpy(&version, archive.Buffer.data(), 4);
  if (size >= 36) std::memcpy(&tag, archive.Buffer.data() + 32, 4);
  RenderMesh mesh;
  mesh.Serialize(archive);
  // A matching end tag is consumed by the reader; a mismatch leaves the offset before it.
  const bool endTag = !archive.Damaged && archive.ReadOffset >= 4 &&
                      std::memcmp(archive.Buffer.data() + archive.ReadOffset - 4, &kMeshCacheEndTag, 4) == 0;
  const char* fault = mesh.CheckCacheRead(archive);

  std::printf("file: %s (%zu bytes)\n", file, size);
  std::printf("version: %d\n", version);
  std::printf("vertex stride: %u\n", mesh.VertexStride);
  PrintFloat3("bounds: ", mesh.BoundsMin);
  PrintFloat3(" - ", mesh.BoundsMax);
  std::printf("\n");
  if (tag == kMeshCacheBVHTag)
    std::printf("BVH section: scene node base %d, %zu nodes, %zu leaf entries\n", mesh.SceneNodeBase,
                mesh.BVH.Nodes.size(), mesh.BVH.Leafs.size());
  else
    std::printf("BVH section: absent\n");
  std::printf("vertices: %zu\n", mesh.Vertices.size());
  std::printf("indices: %zu (%zu triangles)\n", mesh.Indices.size(), mesh.Indices.size() / 3);
  std::printf("end tag: %s\n", endTag ? "present" : "missing");
  if (fault) {
    std::printf("damaged: %s\n", fault);
    return 1;
  }
  for (size_t i = 0; i < mesh.BVH.Nodes.size() && i < kDumpRecords; ++i) {
    const SBVHNode& n = mesh.BVH.Nodes[i];
    std::printf("node %zu: child %d, height %d, ", i, n.Child, n.Height);
    PrintFloat3("", n.BoundsMin);
    PrintFloat3(" - ", n.BoundsMax);
    std::printf("\n");
  }
  for (size_t i = 0; i < mesh.BVH.Leafs.size() && i < kDumpRecords; ++i) {
    const uint32_t e = mesh.BVH.Leafs[i];
    std::printf("leaf entry %zu: triangle %u%s\n", i, (e & kBVHLeafIndexMask) / 3,
                (e & kBVHLeafLastFlag) ? ", last of its leaf" : "");
  }
  for (size_t i = 0; i < mesh.Vertices.size() && i < kDumpRecords; ++i) {
    const SRenderVertex& v = mesh.Vertices[i];
    std::printf("vertex %zu: ", i);
    PrintFloat3("position ", v.Position);
    PrintFloat3(", normal ", v.Normal);
    std::printf(", uv (%g, %g)\n", v.TexCoord.x, v.TexCoord.y);
  }
  for (size_t t = 0; 3 * t + 2 < mesh.Indices.size() && t < kDumpRecords; ++t)
    std::printf("triangle %zu: %u %u %u\n", t, mesh.Indices[3 * t], mesh.Indices[3 * t + 1],
                mesh.Indices[3 * t + 2]);
  return 0;
}

int Write(int argc, char** argv) {
  long flags = 0, base = 0;
  char* end = nullptr;
  if (!ParseInt(argv[2], flags)) return Usage();
  const float scale = std::strtof(argv[3], &end);
  if (end == argv[3] || *end) return Usage();
  std::wstring out;
  for (int i = 4; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--out") && i + 1 < argc)
      out = ProgramPath(argv, ++i);
    else if (!std::strcmp(argv[i], "--scene-node-base") && i + 1 < argc && ParseInt(argv[i + 1], base))
      ++i;
    else
      return Usage();
  }

  gfx::SwapChainDesc desc{};
  desc.BufferDesc.Format = gfx::DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.BufferCount = 1;
  desc.Windowed = true;
  gfx::SwapChain* swapChain = nullptr;
  gfx::Device* device = nullptr;
  gfx::Context* context = nullptr;
  gfx::CreateDeviceAndSwapChain(nullptr, gfx::D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, 7, &desc,
                                &swapChain, &device, nullptr, &context);
  CFixedRootScene scene(static_cast<int32_t>(base));

  int status = 0;
  {
    RenderMesh mesh;
    mesh.SetSource(ProgramPath(argv, 1), static_cast<int32_t>(flags), scale);
    if (out.empty()) out = mesh.GetCacheFileName();
    if (!mesh.ImportSource(device, &scene)) {
      std::fprintf(stderr, "penumbrix-cache: could not import %s; writing the empty mesh\n", argv[1]);
      status = 1;
    }
    std::wstring error;
    if (!mesh.WriteCacheFile(out, &error)) {
      std::fprintf(stderr, "penumbrix-cache: cannot write %s: %s\n", platform::NativePath(out).c_str(),
                   platform::NativePath(error).c_str());
      status = 1;
    } else {
      std::printf("%s: %zu vertices, %zu triangles, %zu BVH nodes\n", platform::NativePath(out).c_str(),
                  mesh.Vertices.size(), mesh.Indices.size() / 3, mesh.BVH.Nodes.size());
    }
  }
  if (context) context->Release();
  if (device) device->Release();
  if (swapChain) swapChain->Release();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && !std::strcmp(argv[1], "--dump")) return Dump(argv, 2);
  if (argc < 4 || argv[1][0] == '-') return Usage();
  // Import and build free and allocate buffers of hundreds of megabytes one after another:
  // reusing the freed pages spares their page faults.
  platform::KeepFreedMemory();
  return Write(argc, argv);
}
