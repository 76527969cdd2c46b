// The shapes the renderer builds without a file: a triangle, a quad and a box. Each is a
// SimpleIndexedMesh without normals or texture coordinates, built (smoothed normals from the
// tangent frames) and uploaded without a scene.
#include <cstdint>

#include "geometry/indexed_mesh.h"
#include "mesh/render_mesh.h"

namespace {

struct STriangleCorners {
  int32_t a, b, c;
};

void BuildShape(gfx::ID3D11Device* device, RenderMesh& target, const Float3* positions, int32_t positionCount,
                const STriangleCorners* triangles, int32_t triangleCount) {
  SimpleIndexedMesh mesh;
  for (int32_t t = 0; t < triangleCount; ++t) mesh.CountPolygon(3, 0);
  mesh.Begin(positionCount, 0, 0, 1);
  for (int32_t t = 0; t < triangleCount; ++t) {
    const SIndexedCorner corners[3] = {
        {triangles[t].a, 0, 0}, {triangles[t].b, 0, 0}, {triangles[t].c, 0, 0}};
    mesh.AddPolygon(corners, 3, 0);
  }
  for (int32_t p = 0; p < positionCount; ++p)
    mesh.SetPosition(p, positions[p].x, positions[p].y, positions[p].z);
  target.VertexStride = sizeof(SRenderVertex);
  target.Build(mesh);
  target.Upload(device, nullptr);
}

Float3 Add(const Float3& a, const Float3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Float3 Sub(const Float3& a, const Float3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Float3 Negate(const Float3& a) { return {-a.x, -a.y, -a.z}; }

}  // namespace

void RenderMesh::BuildTriangle(gfx::ID3D11Device* device) {
  const Float3 positions[3] = {{0.0f, 0.5f, 0.0f}, {0.45f, -0.5f, 0.0f}, {-0.45f, -0.5f, 0.0f}};
  const STriangleCorners triangles[1] = {{0, 1, 2}};
  BuildShape(device, *this, positions, 3, triangles, 1);
}

void RenderMesh::BuildQuad(gfx::ID3D11Device* device, Float3 a, Float3 b) {
  const Float3 positions[4] = {Sub(b, a), Add(a, b), Sub(a, b), Sub(Negate(a), b)};
  const STriangleCorners triangles[2] = {{0, 1, 2}, {2, 3, 0}};
  BuildShape(device, *this, positions, 4, triangles, 2);
}

void RenderMesh::BuildBox(gfx::ID3D11Device* device) {
  // Position k: x from bit 2, y from bit 1, z from bit 0 (set: +1, clear: -1).
  Float3 positions[8];
  for (int k = 0; k < 8; ++k)
    positions[k] = Float3{(k & 4) ? 1.0f : -1.0f, (k & 2) ? 1.0f : -1.0f, (k & 1) ? 1.0f : -1.0f};
  const STriangleCorners triangles[12] = {
      {0, 2, 1}, {3, 1, 2},  // x = -1
      {6, 4, 7}, {5, 7, 4},  // x = +1
      {2, 6, 3}, {7, 3, 6},  // y = +1
      {1, 5, 0}, {4, 0, 5},  // y = -1
      {0, 4, 2}, {6, 2, 4},  // z = -1
      {3, 7, 1}, {5, 1, 7},  // z = +1
  };
  BuildShape(device, *this, positions, 8, triangles, 12);
}
