/*
 * Judges a GPU shadow mask against ray-traced answers, pixel by pixel. ComputeReferenceMask turns
 * a captured frame into one class per pixel, and CompareWithReference counts how the mask agrees
 * with the classes that carry a definite answer. ShadowmapReference narrows such a reference for
 * shadow-map masks. ExplainMismatches replays the wrong pixels through RaycastPassRay, a CPU copy
 * of the pass's ray setup, to separate bias effects from traversal errors. The image functions
 * draw the same comparison as RGBA8 pixels. All of them index pixels row by row, as y * width + x.
 */
#include "reference/shadow_comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "readback/readback.h"
#include "reference/embree_reference.h"

namespace {

// The reference works in double precision so that its own rounding stays small beside the depth
// buffer's; values drop to float only for Embree and for storage.
struct SDouble3 {
  double x, y, z;
};

SDouble3 operator+(SDouble3 a, SDouble3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
SDouble3 operator-(SDouble3 a, SDouble3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
SDouble3 operator*(SDouble3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(SDouble3 a, SDouble3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
SDouble3 FromFloat(const Float3& f) { return {f.x, f.y, f.z}; }
Float3 ToFloat(SDouble3 d) {
  return {static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z)};
}

// (x, y, z, w) x M for a row vector, in double precision.
void Transform(const Mat4& m, const double v[4], double out[4]) {
  // No division by w happens here, so callers divide by out[3] themselves. out must not be the
  // same array as v, because it is overwritten while v is still being read.
  for (int c = 0; c < 4; ++c) {
    out[c] = 0.0;
    for (int r = 0; r < 4; ++r) out[c] += v[r] * m.m[r][c];
  }
}

// Distance along the eye ray that one step of the depth buffer spans at distance d: depth
// Q (1 - n / d) changes by Q n / d^2 per unit, and a float32 depth just below 1 steps by 2^-24.
double DepthStepDistance(const SViewConstants& c, double d) {
  const double n = c.NearPlane;
  const double q = c.FarPlane / (c.FarPlane - c.NearPlane);
  // The step grows with the square of the distance: with a near plane of 0.1 and a far plane much
  // farther away, it is about 0.006 at distance 100.
  return d * d / (q * n) * 5.9604644775390625e-8;
}

bool MaskLit(uint8_t value) { return value >= 128; }

}  // namespace

const char* PixelClassName(EPixelClass pixelClass) {
  // The order must follow EPixelClass, since the class value is the index.
  static const char* const kNames[kPixelClassCount] = {"sky",     "unmatched", "box edge",
                                                       "grazing", "ambiguous", "not compared",
                                                       "lit",     "shadowed",  "facing away"};
  return pixelClass < kPixelClassCount ? kNames[pixelClass] : "?";
}

std::string SReferenceMask::Describe() const {
  std::string text = std::to_string(Width) + "x" + std::to_string(Height) + ":";
  for (int k = 0; k < kPixelClassCount; ++k)
    text += std::string(" ") + PixelClassName(static_cast<EPixelClass>(k)) + " " + std::to_string(Counts[k]);
  return text;
}

std::string SAgreement::Describe() const {
  // Four 20-digit counts and the fixed text fit in this buffer, and snprintf would cut the text
  // rather than overrun it.
  char text[256];
  std::snprintf(text, sizeof(text), "%zu of %zu pixels agree (%.3f %%), %zu extra shadow, %zu extra light",
                Agree, Compared, 100.0 * Fraction(), ExtraShadow, ExtraLight);
  return text;
}

SReferenceMask ComputeReferenceMask(const CEmbreeShadowReference& reference, const SShadowFrame& frame,
                                    EOutsideLightBox outside) {
  SReferenceMask result;
  result.Width = frame.Width;
  result.Height = frame.Height;
  const size_t pixels = frame.Pixels();
  // The arrays are filled before the size check, so a frame whose Depth does not fit its size
  // comes back as all sky with nothing compared.
  result.Classes.assign(pixels, kPixelSky);
  result.World.assign(pixels, Float3{0.0f, 0.0f, 0.0f});
  result.OutsideLightBox.assign(pixels, 0);
  if (frame.Depth.size() != pixels) return result;

  const SViewConstants& c = frame.Constants;
  // Vectors are rows here, so the translation of InvView, the camera position, sits in its last
  // row.
  const SDouble3 camera{c.InvView.m[3][0], c.InvView.m[3][1], c.InvView.m[3][2]};
  SDouble3 sun = FromFloat(c.SunDirection);
  // Unit length matters because the dot product with the normal is later compared with
  // kGrazingCosine as a cosine. The sun direction must not be zero.
  sun = sun * (1.0 / std::sqrt(Dot(sun, sun)));
  const Float3 sunFloat = ToFloat(sun);
  const double cellMargin = 2.0 / 1024.0;  // one receiver-grid cell in light clip space

  // Each chunk writes only the elements of its own pixels, so no lock is needed. The shared Counts
  // are left until all chunks are done.
  CEmbreeShadowReference::ParallelFor(pixels, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const float depth = frame.Depth[i];
      // Written as a negated comparison so that NaN also ends here: every comparison with NaN is
      // false.
      if (!(depth < 1.0f)) continue;  // sky (and anything not finite)
      const uint32_t x = static_cast<uint32_t>(i % frame.Width);
      const uint32_t y = static_cast<uint32_t>(i / frame.Width);
      // Pixel centre to clip space (row 0 at the top), then to world space.
      const double clip[4] = {(x + 0.5) / frame.Width * 2.0 - 1.0, 1.0 - (y + 0.5) / frame.Height * 2.0,
                              depth, 1.0};
      double h[4];
      Transform(c.InvViewProj, clip, h);
      const SDouble3 position{h[0] / h[3], h[1] / h[3], h[2] / h[3]};
      const SDouble3 toPoint = position - camera;
      const double distance = std::sqrt(Dot(toPoint, toPoint));
      uint8_t& pixelClass = result.Classes[i];
      // Unmatched is the provisional answer: each continue before a later assignment leaves the
      // pixel in this class.
      pixelClass = kPixelUnmatched;
      if (!(distance > 0.0)) continue;
      const SDouble3 eye = toPoint * (1.0 / distance);

      const SReferenceHit hit = reference.Intersect(ToFloat(camera), ToFloat(eye));
      // Three allowances add up: sixteen depth steps, a share of the distance and a fixed floor.
      // With a near plane of 0.1, distance 100 gives about 0.095 + 0.02 + 0.01 = 0.125. hit.T can
      // be compared with the distance directly because the eye direction has unit length.
      const double tolerance = 16.0 * DepthStepDistance(c, distance) + 2e-4 * distance + 0.01;
      if (!hit.Hit || std::fabs(hit.T - distance) > tolerance) continue;
      const SDouble3 surface = camera + eye * static_cast<double>(hit.T);
      result.World[i] = ToFloat(surface);
      SDouble3 normal = FromFloat(hit.Normal);
      if (Dot(normal, normal) < 0.5) continue;  // degenerate triangle
      // The hit normal follows the triangle's winding and may point either way. Facing it to the
      // camera makes the lifts below start on the visible side.
      if (Dot(normal, eye) > 0.0) normal = normal * -1.0;

      // Outside the light box the ray-cast method casts no ray and leaves the pixel lit.
      const double world[4] = {surface.x, surface.y, surface.z, 1.0};
      double light[4];
      Transform(c.LightViewProj, world, light);
      // The larger of |x| and |y| tells how near the point is to the sides of the box, 1 being the
      // border. Depth along the light plays no part.
      const double border = std::max(std::fabs(light[0] / light[3]), std::fabs(light[1] / light[3]));
      // One cell is about 0.00195, so values above 1.00195 are outside and those from there down
      // to 0.99805 are box edge. With kCastRays an outside pixel falls through to the surface and
      // ray tests, but the edge band stays uncompared.
      if (border > 1.0 + cellMargin) {
        result.OutsideLightBox[i] = 1;
        if (outside == EOutsideLightBox::kLit) {
          pixelClass = kPixelLit;
          continue;
        }
      } else if (border > 1.0 - cellMargin) {
        pixelClass = kPixelBoxEdge;
        continue;
      }

      const double cosine = Dot(normal, sun);
      // This comes before the sign test, so a cosine of -0.01 is Grazing, not FacingAway.
      if (std::fabs(cosine) < kGrazingCosine) {
        pixelClass = kPixelGrazing;
        continue;
      }
      if (cosine < 0.0) {
        pixelClass = kPixelFacingAway;
        continue;
      }
      // Small and large bias, both lifting the start off the surface along its normal.
      const double smallLift = 2e-5 * distance + 1e-3;
      // At distance 100 the two lifts are 0.003 and 0.17. An occluder that changes the answer
      // between them is close enough for the bias to decide the pixel.
      const double largeLift = 1.5e-3 * distance + 0.02;
      SReferenceRay ray;
      ray.Direction = sunFloat;
      ray.TNear = static_cast<float>(1e-6 * distance);
      ray.Origin = ToFloat(surface + normal * smallLift);
      const bool nearBlocked = reference.Occluded(ray);
      ray.Origin = ToFloat(surface + normal * largeLift);
      const bool farBlocked = reference.Occluded(ray);
      pixelClass = nearBlocked == farBlocked ? (nearBlocked ? kPixelShadowed : kPixelLit) : kPixelAmbiguous;
    }
  });
  // Counted on one thread after the parallel part, since concurrent increments of the same counter
  // would be a data race.
  for (uint8_t k : result.Classes) ++result.Counts[k];
  return result;
}

SAgreement CompareWithReference(const SReferenceMask& reference, const std::vector<uint8_t>& mask,
                                ELightBoxRegion region) {
  SAgreement a;
  // A mask of another size yields an empty result, with Compared at 0, rather than a partial
  // comparison.
  if (mask.size() != reference.Pixels()) return a;
  const bool haveRegions = reference.OutsideLightBox.size() == mask.size();
  for (size_t i = 0; i < mask.size(); ++i) {
    const uint8_t k = reference.Classes[i];
    if (k != kPixelLit && k != kPixelShadowed && k != kPixelFacingAway) continue;
    const bool outside = haveRegions && reference.OutsideLightBox[i] != 0;
    if ((region == ELightBoxRegion::kInside && outside) || (region == ELightBoxRegion::kOutside && !outside))
      continue;
    ++a.Compared;
    const bool lit = MaskLit(mask[i]);
    // Facing-away pixels expect shadow just as Shadowed ones do. Each compared pixel lands in
    // exactly one of Agree, ExtraLight and ExtraShadow, so the three add up to Compared.
    if (lit == (k == kPixelLit)) {
      ++a.Agree;
    } else if (lit) {
      ++a.ExtraLight;
      if (k == kPixelFacingAway) ++a.ExtraLightFacingAway;
    } else {
      ++a.ExtraShadow;
    }
  }
  return a;
}

SReferenceMask ShadowmapReference(const SReferenceMask& reference, const std::vector<uint8_t>& raycastMask,
                                  const Mat4& lightViewProj, float boxMargin, int edgeRadius) {
  SReferenceMask result = reference;
  // The copy brought the old counts along. They are cleared here and tallied again once the
  // classes have been rewritten.
  std::fill(std::begin(result.Counts), std::end(result.Counts), 0);
  const size_t pixels = reference.Pixels();
  const int w = static_cast<int>(reference.Width);
  const int h = static_cast<int>(reference.Height);
  const double limit = 1.0 - boxMargin;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      uint8_t& k = result.Classes[i];
      if (k == kPixelSky) continue;
      // k refers to the stored class, so the old value must be read before the next line replaces
      // it. A ray-cast mask of the wrong size leaves every pixel with geometry NotCompared.
      const bool decided = (k == kPixelLit || k == kPixelShadowed) && raycastMask.size() == pixels;
      k = kPixelNotCompared;
      if (!decided) continue;
      const Float3& p = reference.World[i];
      const double world[4] = {p.x, p.y, p.z, 1.0};
      double light[4];
      Transform(lightViewProj, world, light);
      if (std::fabs(light[0] / light[3]) >= limit || std::fabs(light[1] / light[3]) >= limit) continue;
      const bool centre = MaskLit(raycastMask[i]);
      bool uniform = true;
      for (int dy = -edgeRadius; dy <= edgeRadius && uniform; ++dy) {
        for (int dx = -edgeRadius; dx <= edgeRadius; ++dx) {
          // Clamping repeats border pixels, so a window that hangs over the image edge is judged
          // by the pixels it does have. An edgeRadius of 2 looks at 5 x 5 pixels.
          const int nx = std::clamp(x + dx, 0, w - 1);
          const int ny = std::clamp(y + dy, 0, h - 1);
          if (MaskLit(raycastMask[static_cast<size_t>(ny) * w + nx]) != centre) {
            uniform = false;
            break;
          }
        }
      }
      // The expected value comes from the ray-cast mask, not from the Embree class: a pixel that
      // was Lit turns Shadowed where the ray-cast mask is dark.
      if (uniform) k = centre ? kPixelLit : kPixelShadowed;
    }
  }
  for (uint8_t k : result.Classes) ++result.Counts[k];
  return result;
}

// Depth is indexed unchecked, so x and y must lie inside the frame and Depth must hold every
// pixel. ray keeps its old contents unless the result is kPassRayCast.
EPassRay RaycastPassRay(const SShadowFrame& frame, uint32_t x, uint32_t y, SReferenceRay& ray,
                        float biasScale) {
  const SViewConstants& c = frame.Constants;
  const size_t i = static_cast<size_t>(y) * frame.Width + x;
  const float depth = frame.Depth[i];
  // Pixel centre to clip space and world space.
  const float ndcX = (static_cast<float>(x) + 0.5f) * c.InvScreenSize.x * 2.0f + -1.0f;
  const float ndcY = (static_cast<float>(y) + 0.5f) * c.InvScreenSize.y * -2.0f + 1.0f;
  const float clip[4] = {ndcX, ndcY, depth, 1.0f};
  float h[4];
  for (int k = 0; k < 4; ++k)
    h[k] = clip[0] * c.InvViewProj.m[0][k] + clip[1] * c.InvViewProj.m[1][k] +
           clip[2] * c.InvViewProj.m[2][k] + clip[3] * c.InvViewProj.m[3][k];
  const float world[3] = {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
  const float toCamera[3] = {c.InvView.m[3][0] - world[0], c.InvView.m[3][1] - world[1],
                             c.InvView.m[3][2] - world[2]};
  const float distance =
      std::sqrt(toCamera[0] * toCamera[0] + toCamera[1] * toCamera[1] + toCamera[2] * toCamera[2]);
  // The mode adds a share of the distance to the bias: at distance 100, modes 1, 2 and 3 add 0.05,
  // 0.2 and 0.8, and any other mode adds nothing.
  const float modeScale =
      c.BiasMode == 1 ? 0.0005f : (c.BiasMode == 2 ? 0.002f : (c.BiasMode == 3 ? 0.008f : 0.0f));

  // The early pass's normal, when it wrote one.
  bool haveNormal = false;
  float n[3] = {0.0f, 1.0f, 0.0f};
  if (frame.normals.size() == frame.Pixels()) {
    const Float3& stored = frame.normals[i];
    const float len = std::sqrt(stored.x * stored.x + stored.y * stored.y + stored.z * stored.z);
    // This rejects texels that hold no normal: one of all zero bits decodes to (-1, -1, -1), whose
    // length is about 1.73. Accepted normals are rescaled to remove the rounding of the 10-bit
    // channels.
    if (std::fabs(len - 1.0f) < 0.1f) {
      haveNormal = true;
      n[0] = stored.x / len;
      n[1] = stored.y / len;
      n[2] = stored.z / len;
    }
  }
  float origin[3] = {world[0], world[1], world[2]};
  if (distance > 0.0f) {
    if (haveNormal) {
      const float depthError = distance * distance * 6e-7f;
      const float cosView = (n[0] * toCamera[0] + n[1] * toCamera[1] + n[2] * toCamera[2]) / distance;
      // At distance 100, seen head-on with no mode bias and scale 1, this is 0.006 + 0.01 + 0.002
      // = 0.018. The depth error counts less at a slant, where an error along the view ray moves
      // the point less along the normal.
      const float lift =
          (depthError * std::fabs(cosView) + distance * (1e-4f + modeScale) + 0.002f) * biasScale;
      for (int k = 0; k < 3; ++k) origin[k] = world[k] + n[k] * lift;
    } else {
      float pull = distance * distance * 1.2e-7f + distance * (1e-4f + modeScale) + 0.002f;
      // Very near the camera the fixed 0.002 could exceed the distance itself, so the pull is
      // first held to half of it.
      pull = std::min(pull, distance * 0.5f) * biasScale;
      for (int k = 0; k < 3; ++k) origin[k] = world[k] + toCamera[k] * (pull / distance);
    }
  }
  // The receiver grid covers the light box: grid coordinates in [0, 1024).
  float light[4];
  // The shifted start is projected, not the surface point, so the bias can decide on which side of
  // the grid border a pixel falls.
  for (int k = 0; k < 4; ++k)
    light[k] = origin[0] * c.LightViewProj.m[0][k] + origin[1] * c.LightViewProj.m[1][k] +
               origin[2] * c.LightViewProj.m[2][k] + c.LightViewProj.m[3][k];
  const float gx = (light[0] / light[3] * 0.5f + 0.5f) * c.ReceiverGridSize.x;
  // Clip y points up while grid rows run down, so y is flipped: 1 maps to row 0.
  const float gy = (0.5f - light[1] / light[3] * 0.5f) * c.ReceiverGridSize.y;
  // The negated form also sends NaN coordinates outside the grid.
  if (!(gx >= 0.0f && gy >= 0.0f && gx < c.ReceiverGridSize.x && gy < c.ReceiverGridSize.y))
    return kPassRayOutsideGrid;
  // Outside the grid wins over facing away because it is tested first. Without a stored normal
  // this test is skipped and the ray is cast.
  if (haveNormal && n[0] * c.SunDirection.x + n[1] * c.SunDirection.y + n[2] * c.SunDirection.z <= 0.0f)
    return kPassRayFacingAway;
  ray.Origin = {origin[0], origin[1], origin[2]};
  ray.Direction = c.SunDirection;
  ray.TNear = 0.0f;
  ray.TFar = 3.0e38f;
  return kPassRayCast;
}

std::string SMismatchCauses::Describe() const {
  return std::to_string(ByRayStart) + " decided by the ray start, " + std::to_string(ByTraversal) +
         " by the traversal";
}

SMismatchCauses ExplainMismatches(const CEmbreeShadowReference& reference,
                                  const SReferenceMask& referenceMask, const SShadowFrame& frame) {
  SMismatchCauses causes;
  if (frame.Mask.size() != referenceMask.Pixels() || frame.Depth.size() != referenceMask.Pixels())
    return causes;
  for (size_t i = 0; i < referenceMask.Pixels(); ++i) {
    const uint8_t k = referenceMask.Classes[i];
    if (k != kPixelLit && k != kPixelShadowed && k != kPixelFacingAway) continue;
    const bool lit = MaskLit(frame.Mask[i]);
    // This is the same test as in CompareWithReference, so for equal sizes the two causes add up
    // to ExtraLight plus ExtraShadow over all regions.
    if (lit == (k == kPixelLit)) continue;
    const uint32_t x = static_cast<uint32_t>(i % frame.Width);
    const uint32_t y = static_cast<uint32_t>(i / frame.Width);
    bool explained = false;
    // The pass's own bias is tried first and the search stops at the first match. Scale 0 starts
    // from the position rebuilt from depth, with no shift at all.
    for (float biasScale : {1.0f, 0.5f, 2.0f, 0.25f, 4.0f, 0.0f}) {
      SReferenceRay ray;
      const EPassRay pass = RaycastPassRay(frame, x, y, ray, biasScale);
      const bool passLit = pass == kPassRayOutsideGrid || (pass == kPassRayCast && !reference.Occluded(ray));
      if (passLit == lit) {
        explained = true;
        break;
      }
    }
    if (explained)
      ++causes.ByRayStart;
    else
      ++causes.ByTraversal;
  }
  return causes;
}

std::vector<uint8_t> MismatchImage(const SReferenceMask& reference, const std::vector<uint8_t>& mask) {
  // Rows are indexed by EPixelClass. The last three are never read, because compared pixels are
  // coloured in the loop below, but they keep the table complete.
  static const uint8_t kClassColours[kPixelClassCount][3] = {
      {0, 0, 0},        // sky
      {90, 60, 110},    // unmatched
      {40, 90, 90},     // box edge
      {110, 100, 40},   // grazing
      {40, 110, 40},    // ambiguous
      {130, 130, 130},  // not compared
      {0, 0, 0},        // lit (compared)
      {0, 0, 0},        // shadowed (compared)
      {0, 0, 0},        // facing away (compared)
  };
  const size_t pixels = reference.Pixels();
  std::vector<uint8_t> rgba(pixels * 4, 255);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t k = reference.Classes[i];
    uint8_t* out = &rgba[4 * i];
    if (k == kPixelLit || k == kPixelShadowed || k == kPixelFacingAway) {
      // Pixels past the end of a short mask are read as shadowed.
      const bool lit = i < mask.size() && MaskLit(mask[i]);
      const bool expected = k == kPixelLit;
      const uint8_t colour[3] = {static_cast<uint8_t>(lit == expected ? (lit ? 235 : 60) : (lit ? 30 : 255)),
                                 static_cast<uint8_t>(lit == expected ? (lit ? 235 : 60) : 30),
                                 static_cast<uint8_t>(lit == expected ? (lit ? 235 : 60) : (lit ? 255 : 30))};
      std::copy(colour, colour + 3, out);
    } else {
      std::copy(kClassColours[k], kClassColours[k] + 3, out);
    }
  }
  return rgba;
}

std::vector<uint8_t> ErrorOverlayImage(const SReferenceMask& reference, const std::vector<uint8_t>& mask,
                                       const std::vector<uint8_t>& screenshotRgba) {
  const size_t pixels = reference.Pixels();
  if (mask.size() != pixels || screenshotRgba.size() != pixels * 4) return {};
  std::vector<uint8_t> rgba(pixels * 4, 255);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* in = &screenshotRgba[4 * i];
    uint8_t* out = &rgba[4 * i];
    const uint8_t k = reference.Classes[i];
    const bool compared = k == kPixelLit || k == kPixelShadowed || k == kPixelFacingAway;
    const bool lit = MaskLit(mask[i]);
    if (compared && lit != (k == kPixelLit)) {
      const uint8_t* colour = lit ? kExtraLightColour : kExtraShadowColour;
      std::copy(colour, colour + 3, out);
      continue;
    }
    // The weights 3, 6 and 1 add up to 10, so grey stays within 0 to 255 and the dimmed value
    // within 85. A pixel of (100, 200, 50) gives 155, stored as 51.
    const int grey = (in[0] * 3 + in[1] * 6 + in[2]) / 10;
    out[0] = out[1] = out[2] = static_cast<uint8_t>(grey / 3);
  }
  return rgba;
}

bool WriteRgbaPng(const std::string& path, uint32_t width, uint32_t height,
                  const std::vector<uint8_t>& rgba) {
  readback::SImage image;
  image.Width = width;
  image.Height = height;
  image.Format = gfx::DXGI_FORMAT_R8G8B8A8_UNORM;
  image.BytesPerTexel = 4;
  image.Texels = rgba;
  // width is widened before the multiplication so that the product cannot wrap at 32 bits.
  if (rgba.size() != static_cast<size_t>(width) * height * 4) return false;
  return readback::WriteColourPng(image, path);
}

bool WriteGreyPng(const std::string& path, uint32_t width, uint32_t height,
                  const std::vector<uint8_t>& grey) {
  if (grey.size() != static_cast<size_t>(width) * height) return false;
  std::vector<uint8_t> rgba(grey.size() * 4, 255);
  // Grey goes into all three colour channels, and alpha keeps the 255 it was filled with.
  for (size_t i = 0; i < grey.size(); ++i) rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = grey[i];
  return WriteRgbaPng(path, width, height, rgba);
}
