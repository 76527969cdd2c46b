// The reference shadow mask of a rendered frame and its comparison with the GPU's.
//
// For every pixel the frame's depth gives a world position (pixel centre, InvViewProj of the
// constants the frame used). An Embree eye ray from the camera through that position checks it
// against the scene: a depth that does not lie on the surface the eye ray finds (within the
// depth buffer's rounding) marks the pixel Unmatched — silhouettes, and overlays the frame drew
// into the depth after the shadow pass. Otherwise the surface point and its geometric normal
// turned toward the camera decide:
//   - outside the light box the ray-cast method leaves the mask lit, so the reference is Lit
//     (or, for the exact shadows of every method, the pixel is decided as inside the box);
//     within a cell of the box border the pixel is BoxEdge (not compared);
//   - a surface facing away from the sun (N.L < 0) is FacingAway, compared as shadowed: its own
//     back is toward the sun, and a shadow ray from the visible side crosses the surface itself
//     (shadow maps need not darken it: the lit pass multiplies by N.L); where the sun only
//     grazes the surface (|N.L| < kGrazingCosine) the answer hangs on the bias: Grazing;
//   - else two shadow rays toward the sun start just above the surface, lifted along the normal
//     by a small and by a large bias (both relative to the distance, spanning the ray-cast
//     method's own bias); both blocked: Shadowed, both free: Lit, one of each: Ambiguous (an
//     occluder touches the surface within the bias: contact shadows that any bias decides).
// Only Lit, Shadowed and FacingAway pixels are compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "math/math.h"
#include "renderer/view_constants.h"

class CEmbreeShadowReference;
struct SReferenceRay;

// What a rendered frame left behind, row 0 at the top.
struct SShadowFrame {
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<float> Depth;     // the scene depth buffer
  std::vector<uint8_t> Mask;    // red channel of the shadow mask: 255 lit, 0 shadowed
  std::vector<Float3> normals;  // G-buffer A decoded (n * 0.5 + 0.5 per channel); may be empty
  SViewConstants Constants{};   // as the frame's passes used them
  size_t Pixels() const { return static_cast<size_t>(Width) * Height; }
};

enum EPixelClass : uint8_t {
  kPixelSky = 0,
  kPixelUnmatched,
  kPixelBoxEdge,
  kPixelGrazing,
  kPixelAmbiguous,
  kPixelNotCompared,  // outside the part of the view a comparison looks at
  kPixelLit,
  kPixelShadowed,
  kPixelFacingAway,
  kPixelClassCount
};
const char* PixelClassName(EPixelClass pixelClass);

constexpr float kGrazingCosine = 0.02f;  // about 1.1 degrees

// How ComputeReferenceMask decides the matched pixels beyond the light box's border cell.
enum class EOutsideLightBox : uint8_t {
  kLit,       // Lit, as the ray-cast method leaves them: that method's own reference
  kCastRays,  // by the surface and its shadow rays, as inside: the exact shadows
};

struct SReferenceMask {
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<uint8_t> Classes;          // EPixelClass per pixel
  std::vector<Float3> World;             // the surface point of matched pixels, else 0
  std::vector<uint8_t> OutsideLightBox;  // 1 where the surface point lies beyond the border cell
  size_t Counts[kPixelClassCount] = {};

  size_t Pixels() const { return Classes.size(); }
  size_t Compared() const { return Counts[kPixelLit] + Counts[kPixelShadowed] + Counts[kPixelFacingAway]; }
  size_t Geometry() const { return Pixels() - Counts[kPixelSky]; }
  std::string Describe() const;
};

// The reference for frame (see the top of this file). The reference must have been built from
// the scene as the frame drew it. The light box is the frame's LightViewProj.
SReferenceMask ComputeReferenceMask(const CEmbreeShadowReference& reference, const SShadowFrame& frame,
                                    EOutsideLightBox outside = EOutsideLightBox::kLit);

struct SAgreement {
  size_t Compared = 0;
  size_t Agree = 0;
  size_t ExtraShadow = 0;           // shadowed in the mask, lit in the reference
  size_t ExtraLight = 0;            // lit in the mask, shadowed in the reference
  size_t ExtraLightFacingAway = 0;  // of ExtraLight: on surfaces facing away from the sun
  // Wrong pixels per compared pixel (0 when none was compared).
  double ErrorFraction() const {
    return Compared ? static_cast<double>(ExtraShadow + ExtraLight) / static_cast<double>(Compared) : 0.0;
  }
  double Fraction() const {
    return Compared ? static_cast<double>(Agree) / static_cast<double>(Compared) : 0.0;
  }
  std::string Describe() const;
};

// Which compared pixels a comparison counts, by the reference's outsideLightBox.
enum class ELightBoxRegion : uint8_t { kAll, kInside, kOutside };

// The mask (255 lit; 128 and above counts as lit) against the reference's Lit, Shadowed and
// FacingAway (expected shadowed) pixels of the region (a reference without outsideLightBox
// counts every pixel as inside).
SAgreement CompareWithReference(const SReferenceMask& reference, const std::vector<uint8_t>& mask,
                                ELightBoxRegion region = ELightBoxRegion::kAll);

// The reference a shadow-map mask is held to: the ray-cast mask of the same view, on the pixels
// the reference decides with shadow rays (Lit or Shadowed: a shadow map need not darken surfaces
// facing away from the sun), whose surface point lies inside the shadow map's light box
// (lightViewProj of the shadow-map frame, shrunk by boxMargin of its half width), and whose
// window of (2 edgeRadius + 1)^2 pixels in the ray-cast mask holds a single value (away from
// shadow edges). Every other pixel with geometry is NotCompared.
SReferenceMask ShadowmapReference(const SReferenceMask& reference, const std::vector<uint8_t>& raycastMask,
                                  const Mat4& lightViewProj, float boxMargin, int edgeRadius);

// What the ray-cast pass does for a pixel with geometry.
enum EPassRay : uint8_t {
  kPassRayOutsideGrid,  // the start lies outside the receiver grid: lit without a ray
  kPassRayFacingAway,   // the G-buffer normal faces away from the sun: shadowed without a ray
  kPassRayCast,         // a shadow ray is cast
};

// The ray-cast pass's treatment of pixel (x, y) of frame, computed in single precision as the
// pass does: the position from the depth; with a G-buffer normal (unit length within 0.1) the
// start lifted along it, else moved toward the camera, by the pass's biases for the frame's
// BiasMode (scaled by biasScale); toward the sun, t from 0. ray is set for kPassRayCast.
EPassRay RaycastPassRay(const SShadowFrame& frame, uint32_t x, uint32_t y, SReferenceRay& ray,
                        float biasScale = 1.0f);

// Why the mask and the reference disagree at a pixel: when the pass's ray, cast by Embree from
// the pass's start or from a start moved a little (a quarter to four times the pass's bias, or
// none), gives the mask's answer, the start decided it (bias, depth rounding);
// otherwise the pass traversed its scene wrongly (grid, hierarchy or triangle test).
struct SMismatchCauses {
  size_t ByRayStart = 0;
  size_t ByTraversal = 0;
  std::string Describe() const;
};
SMismatchCauses ExplainMismatches(const CEmbreeShadowReference& reference,
                                  const SReferenceMask& referenceMask, const SShadowFrame& frame);

// RGBA8 pixels showing the comparison: agreeing lit white, agreeing shadowed dark grey, extra
// shadow red, extra light blue, not compared in muted colours by class (sky black).
std::vector<uint8_t> MismatchImage(const SReferenceMask& reference, const std::vector<uint8_t>& mask);
// RGBA8 pixels: the screenshot (RGBA8, the reference's size) dimmed to a third and grey, with the
// compared pixels the mask gets wrong in full colour: extra light (lit in the mask, shadowed in
// the reference) yellow, extra shadow (shadowed in the mask, lit in the reference) magenta.
// Empty when the screenshot or the mask is not of the reference's size.
std::vector<uint8_t> ErrorOverlayImage(const SReferenceMask& reference, const std::vector<uint8_t>& mask,
                                       const std::vector<uint8_t>& screenshotRgba);
constexpr uint8_t kExtraLightColour[3] = {255, 220, 0};
constexpr uint8_t kExtraShadowColour[3] = {255, 0, 200};
// Writes RGBA8 pixels (alpha dropped) or grey bytes as a PNG; false when it cannot.
bool WriteRgbaPng(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);
bool WriteGreyPng(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& grey);
