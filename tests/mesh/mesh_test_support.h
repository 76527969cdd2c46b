// Helpers of the render mesh tests: hand-built indexed meshes, a temporary working folder and
// file bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "geometry/indexed_mesh.h"
#include "math/math.h"
#include "mesh/render_mesh.h"
#include "test_temp_folder.h"

namespace mesh_test {

// A triangle by its corners (position, normal, texture coordinate index each).
struct STri {
  SIndexedCorner c[3];
};

// A SimpleIndexedMesh filled through the sink interface, as a producer would, one material.
inline SimpleIndexedMesh MakeMesh(const std::vector<Float3>& positions, const std::vector<STri>& triangles,
                                  const std::vector<Float2>& texCoords = {},
                                  const std::vector<Float3>& normals = {}) {
  SimpleIndexedMesh mesh;
  for (size_t t = 0; t < triangles.size(); ++t) mesh.CountPolygon(3, 0);
  mesh.Begin(static_cast<int32_t>(positions.size()), static_cast<int32_t>(normals.size()),
             static_cast<int32_t>(texCoords.size()), 1);
  for (size_t i = 0; i < positions.size(); ++i)
    mesh.SetPosition(static_cast<int32_t>(i), positions[i].x, positions[i].y, positions[i].z);
  for (size_t i = 0; i < normals.size(); ++i)
    mesh.SetNormal(static_cast<int32_t>(i), normals[i].x, normals[i].y, normals[i].z);
  for (size_t i = 0; i < texCoords.size(); ++i)
    mesh.SetTexCoord(static_cast<int32_t>(i), texCoords[i].x, texCoords[i].y);
  for (const STri& t : triangles) mesh.AddPolygon(t.c, 3, 0);
  return mesh;
}

// Corners whose three indices are equal: (p, p, p).
inline STri Tri(int32_t a, int32_t b, int32_t c) { return STri{{{a, a, a}, {b, b, b}, {c, c, c}}}; }

// A regular grid of (cells + 1)^2 positions in the z = 0 plane, two triangles per cell,
// texture coordinates equal to the grid coordinates; skipped cells are left out.
inline SimpleIndexedMesh MakeGrid(int columns, int rows, bool (*skip)(int, int) = nullptr) {
  std::vector<Float3> positions;
  std::vector<Float2> uvs;
  for (int y = 0; y <= rows; ++y)
    for (int x = 0; x <= columns; ++x) {
      positions.push_back(Float3{static_cast<float>(x), static_cast<float>(y), 0.0f});
      uvs.push_back(Float2{static_cast<float>(x), static_cast<float>(y)});
    }
  std::vector<STri> tris;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) {
      if (skip && skip(x, y)) continue;
      const int32_t v = y * (columns + 1) + x;
      tris.push_back(Tri(v, v + 1, v + columns + 2));
      tris.push_back(Tri(v, v + columns + 2, v + columns + 1));
    }
  return MakeMesh(positions, tris, uvs);
}

// A folder of its own under the temporary folder that is the working directory while the object lives.
class CWorkingFolder {
 public:
  CWorkingFolder() {
    folder_ = penumbrix_test::MakeTempFolder("penumbrix_mesh_");
    previous_ = std::filesystem::current_path();
    if (!folder_.empty()) std::filesystem::current_path(folder_);
  }
  ~CWorkingFolder() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  CWorkingFolder(const CWorkingFolder&) = delete;
  CWorkingFolder& operator=(const CWorkingFolder&) = delete;
  bool Ok() const { return !folder_.empty(); }

 private:
  std::string folder_;
  std::filesystem::path previous_;
};

// A scene that records what it was given and hands out a fixed root index.
class CFakeScene final : public IMeshScene {
 public:
  int32_t AddMesh(const RenderMesh& mesh, const void* vertices, uint32_t vertexStride,
                  const std::vector<uint32_t>& indices) override {
    ++calls;
    lastMesh = &mesh;
    lastVertices = vertices;
    lastStride = vertexStride;
    lastIndexCount = indices.size();
    return root;
  }
  int32_t root = 0;
  int calls = 0;
  const RenderMesh* lastMesh = nullptr;
  const void* lastVertices = nullptr;
  uint32_t lastStride = 0;
  size_t lastIndexCount = 0;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    uint8_t chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
  }
  return bytes;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

inline std::string FixturePath(const char* name) {
  return std::string(PENUMBRIX_SOURCE_DIR) + "/tests/mesh/fixtures/" + name;
}

}  // namespace mesh_test
