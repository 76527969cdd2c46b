// Shared declarations of the Penumbrix shaders: constant buffers, named resources, samplers, the
// vertex formats and the small helpers every pass uses (position reconstruction, the light grid
// mapping, the shadow-ray origin, the shadow-map filters and the shading).
//
// Registers are fixed here for every shader of the three source files. Names are what the
// renderer binds by; only the resources an entry point actually reads are bound to it.
//   constant buffers: b0 SViewConstants, b1 SInstanceConstants
//   samplers:         s0 point, s1 linear, s2 comparison (less)
//   textures/buffers: t0 g_textureShadowmap0, t1 g_textureShadowMask, t2 g_GBufferA,
//                     t3 g_textureSceneDepth, t4 g_textureReceiverGrid, t5 g_textureNodeBuffer4,
//                     t6 g_dataBVHTree0, t7 g_dataBVHTree1, t8 g_dataBVHLeafs, t9 g_dataTriangles,
//                     t10 g_dataInstances, t11 g_dataInstanceNodes
//   unordered access: u0 g_UAVShadowMask, u1 g_UAVReceiverGrid, u2 g_UAVNodeBuffer4,
//                     u3 g_nodeCountUAV, u4 g_UAVMainMemoryStack, u5 g_OutputDebugBufferUAV
//
// Matrices arrive as the CPU writes them, row after row, for row vectors (v' = v x M); they are
// declared row_major so that mul(v, M) reads exactly like the CPU code.
//
// The receiver grid (1024 x 1024 cells over the light's orthographic footprint) holds, per cell,
// the head of a singly linked list of caster records in the node buffer; all ones means empty.
// A record (uint4) is: x instance index, y global BVH node index of the subtree root, z index of
// the next record (all ones ends the list), w the instance-node entry it came from. Element 0 of
// the node buffer is not a record: the grid pass stamps it with the frame's time and light so
// that a later pass can tell whether the grid was built in this frame.

#ifndef PENUMBRIX_COMMON_HLSL
#define PENUMBRIX_COMMON_HLSL

// glslang predefines these when it compiles HLSL; the platform compiler does not. Only used to
// leave out a loop attribute that glslang does not know (it would warn on every compile).
#if defined(GL_core_profile) || defined(VULKAN)
#define UAV_CONDITION_LOOP [loop]
#else
#define UAV_CONDITION_LOOP [allow_uav_condition] [loop]
#endif

// --- constant buffers ---

cbuffer SViewConstants : register(b0)
{
    row_major float4x4 WorldViewProj;
    row_major float4x4 WorldView;
    row_major float4x4 ViewProj;
    row_major float4x4 InvViewProj;
    row_major float4x4 View;
    row_major float4x4 InvView;
    row_major float4x4 Proj;
    row_major float4x4 InvProj;
    row_major float4x4 ClipToLightClip;
    row_major float4x4 LightViewProj;
    row_major float4x4 InvLightViewProj;
    row_major float4x4 WorldLightViewProj;
    float3 CameraTarget;
    float ViewPad0;
    float3 SunDirection;        // unit vector toward the sun
    float TimeFraction;
    float2 ScreenSize;
    float2 InvScreenSize;
    uint2 ScreenSizeInt;
    uint2 ViewPad1;
    float2 ShadowmapSize;
    float2 InvShadowmapSize;
    float2 ReceiverGridSize;
    float2 InvReceiverGridSize;
    float NearPlane;
    float FarPlane;
    float2 ViewPad2;
    int BiasMode;               // 0 none, 1 small, 2 medium, 3 large
    // bytes 884 to 927 are unused
};

cbuffer SInstanceConstants : register(b1)
{
    row_major float4x4 World;
    row_major float4x4 InvWorld;
    int Param;
    // bytes 132 to 143 are unused
};

// --- samplers ---

SamplerState g_SamplerPoint : register(s0);
SamplerState g_SamplerLinear : register(s1);
SamplerComparisonState g_SamplerShadowCompare : register(s2);

// --- shader resources ---

Texture2D<float> g_textureShadowmap0 : register(t0);
Texture2D<float4> g_textureShadowMask : register(t1);
Texture2D<float4> g_GBufferA : register(t2);
Texture2D<float> g_textureSceneDepth : register(t3);
Texture2D<uint> g_textureReceiverGrid : register(t4);
Buffer<uint4> g_textureNodeBuffer4 : register(t5);
Buffer<uint4> g_dataBVHTree0 : register(t6);      // xyz boxMin, w link
Buffer<uint4> g_dataBVHTree1 : register(t7);      // xyz boxMax
Buffer<uint> g_dataBVHLeafs : register(t8);       // 3 x triangle, bit 31 last of leaf
Buffer<uint4> g_dataTriangles : register(t9);     // xyz vertex position
Buffer<uint4> g_dataInstances : register(t10);    // 8 per instance: world rows, inverse rows
Buffer<uint2> g_dataInstanceNodes : register(t11); // x instance, y node local to its mesh

// --- sizes of the buffers above (elements) ---

static const uint kReceiverGridExtent = 1024;
static const uint kNodeBufferElements = 20971520;
static const uint kNodeRecordCapacity = kNodeBufferElements;   // records 1 and up
static const uint kGridStampElement = 0;
static const uint kGridStampMagic = 0x47524944;                   // "GRID"
static const uint kEmptyList = 0xFFFFFFFF;
static const uint kBVHNodeElements = 1048576;
static const uint kBVHLeafElements = 1048576;
static const uint kTriangleElements = 3145728;
static const uint kInstanceElements = 8192;
static const uint kInstanceCapacity = kInstanceElements / 8;
static const uint kInstanceNodeElements = 32768;
static const uint kMissingMesh = 0xFFFFFFFF;
static const uint kMainMemoryStackElements = 20971520;
static const uint kDebugBufferElements = 1048576;

// --- vertex formats ---

struct SVertexInput
{
    float3 Position : POSITION;
    float3 Normal : TEXCOORD2;
    float2 TexCoord : TEXCOORD3;
};

// One output/input record for every vertex/pixel pair, so that the stages always link.
struct SVertexOutput
{
    float4 Position : SV_Position;
    float3 WorldPosition : TEXCOORD0;
    float3 Normal : TEXCOORD1;
    float2 TexCoord : TEXCOORD2;
    nointerpolation uint4 Entry : TEXCOORD3;   // grid pass: instance, global node, entry index
};

SVertexOutput EmptyVertexOutput()
{
    SVertexOutput output;
    output.Position = float4(0.0, 0.0, 0.0, 1.0);
    output.WorldPosition = float3(0.0, 0.0, 0.0);
    output.Normal = float3(0.0, 0.0, 0.0);
    output.TexCoord = float2(0.0, 0.0);
    output.Entry = uint4(0, 0, 0, 0);
    return output;
}

// --- positions and the light grid ---

float3 CameraPosition()
{
    return InvView[3].xyz;
}

// Clip-space position of the centre of pixel p at depth-buffer value depth.
float4 PixelToClip(float2 pixelCentre, float depth)
{
    float2 ndc = pixelCentre * InvScreenSize * float2(2.0, -2.0) + float2(-1.0, 1.0);
    return float4(ndc, depth, 1.0);
}

float3 ClipToWorld(float4 clip)
{
    float4 world = mul(clip, InvViewProj);
    return world.xyz / world.w;
}

// Continuous receiver grid coordinate of a world point: cell (i, j) covers [i, i + 1) x [j, j + 1),
// row 0 at the top of the light's view, as the rasteriser of the grid pass numbers its pixels.
float2 LightGridCoord(float3 world)
{
    float4 light = mul(float4(world, 1.0), LightViewProj);
    float2 ndc = light.xy / light.w;
    return float2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5) * ReceiverGridSize;
}

bool GridCellOf(float3 world, out uint2 cell)
{
    float2 g = LightGridCoord(world);
    cell = uint2(0, 0);
    if (!(g.x >= 0.0 && g.y >= 0.0 && g.x < ReceiverGridSize.x && g.y < ReceiverGridSize.y))
        return false;
    cell = min(uint2(g), uint2(kReceiverGridExtent - 1, kReceiverGridExtent - 1));
    return true;
}

// Start of the shadow ray for a visible surface point. The point is moved toward the camera,
// into the free space the eye ray has just crossed: that removes the depth-buffer rounding
// error (which lies along the eye ray and grows with the square of the distance) without
// pushing the origin through nearby occluders. A margin of 1e-4 of the distance keeps rays off
// surfaces the sun only grazes; BiasMode adds a larger distance-proportional margin.
float3 ShadowRayOrigin(float3 world)
{
    float3 toCamera = CameraPosition() - world;
    float distance = length(toCamera);
    if (!(distance > 0.0))
        return world;
    float biasScale = BiasMode == 1 ? 0.0005 : (BiasMode == 2 ? 0.002 : (BiasMode == 3 ? 0.008 : 0.0));
    float pull = distance * distance * 1.2e-7 + distance * (1e-4 + biasScale) + 0.002;
    pull = min(pull, distance * 0.5);
    return world + toCamera * (pull / distance);
}

// Start of the shadow ray for a visible surface point whose camera-facing unit normal n is known
// (G-buffer A of the early pass). The rasterised depth is off by up to about ten of its steps
// (a step at distance d spans about 6e-8 d^2 along the eye ray on llvmpipe), which moves the
// point off the surface plane by at most that error times |n.v|: lifting the point along n by
// that much puts it above the plane with the least displacement, so sun-facing surfaces seen at
// a distance do not shadow themselves. BiasMode adds the same distance-proportional margin as
// ShadowRayOrigin.
float3 LiftedShadowRayOrigin(float3 world, float3 n)
{
    float3 toCamera = CameraPosition() - world;
    float distance = length(toCamera);
    if (!(distance > 0.0))
        return world;
    float biasScale = BiasMode == 1 ? 0.0005 : (BiasMode == 2 ? 0.002 : (BiasMode == 3 ? 0.008 : 0.0));
    float depthError = distance * distance * 6e-7;
    float lift = depthError * abs(dot(n, toCamera / distance)) + distance * (1e-4 + biasScale) + 0.002;
    return world + n * lift;
}

// The unit normal stored in G-buffer A at pixel, false where the early pass wrote none (the clear
// value 0.5 decodes to a zero vector; an unbound texture reads zeros, far from unit length).
bool GBufferNormal(int2 pixel, out float3 n)
{
    float3 stored = g_GBufferA.Load(int3(pixel, 0)).xyz * 2.0 - 1.0;
    float len = length(stored);
    n = float3(0.0, 1.0, 0.0);
    if (!(abs(len - 1.0) < 0.1))
        return false;
    n = stored / len;
    return true;
}

// --- shadow-map filters ---

// Side length in world units of one shadow-map texel (the light projection is orthographic and
// uniform in x and y).
float ShadowmapTexelWorldSize()
{
    float s = length(float3(LightViewProj[0][0], LightViewProj[1][0], LightViewProj[2][0]));
    return 2.0 / (s * ShadowmapSize.x);
}

// 1 lit, 0 shadowed. method 1: 4 x 4 texel PCF; method 2: a wider, softer area filter.
float ShadowmapVisibility(float3 world, int method)
{
    float4 light = mul(float4(world, 1.0), LightViewProj);
    light.xyz /= light.w;
    float2 uv = float2(light.x * 0.5 + 0.5, 0.5 - light.y * 0.5);
    if (!(uv.x >= 0.0 && uv.y >= 0.0 && uv.x <= 1.0 && uv.y <= 1.0 && light.z <= 1.0))
        return 1.0;
    // Light depth runs 0.00025 per world unit; the bias covers the filter's footprint on a slope.
    float texelWorld = ShadowmapTexelWorldSize();
    float radiusTexels = method == 2 ? 4.5 : 1.5;
    float biasWorld = texelWorld * (1.0 + radiusTexels) * (1.5 + 1.5 * float(BiasMode)) + 0.01;
    float reference = light.z - biasWorld * 0.00025;
    float sum = 0.0;
    float count = 0.0;
    if (method == 2)
    {
        [loop] for (int y = 0; y < 6; ++y)
        {
            [loop] for (int x = 0; x < 6; ++x)
            {
                float2 offset = (float2(x, y) - 2.5) * 1.5 * InvShadowmapSize;
                sum += g_textureShadowmap0.SampleCmpLevelZero(g_SamplerShadowCompare, uv + offset, reference);
                count += 1.0;
            }
        }
    }
    else
    {
        [unroll] for (int y = 0; y < 3; ++y)
        {
            [unroll] for (int x = 0; x < 3; ++x)
            {
                float2 offset = (float2(x, y) - 1.0) * InvShadowmapSize;
                sum += g_textureShadowmap0.SampleCmpLevelZero(g_SamplerShadowCompare, uv + offset, reference);
                count += 1.0;
            }
        }
    }
    return sum / count;
}

// --- shading ---

float3 FaceNormal(float3 worldPosition)
{
    float3 n = cross(ddx(worldPosition), ddy(worldPosition));
    float len = length(n);
    return len > 0.0 ? n / len : float3(0.0, 1.0, 0.0);
}

// The normal turned toward the camera (meshes may be single-sided or inconsistently wound).
float3 FacingNormal(float3 n, float3 worldPosition)
{
    return dot(n, CameraPosition() - worldPosition) < 0.0 ? -n : n;
}

float3 SurfaceNormal(SVertexOutput input)
{
    float len = length(input.Normal);
    float3 n = len > 1e-6 ? input.Normal / len : FaceNormal(input.WorldPosition);
    return FacingNormal(n, input.WorldPosition);
}

// Sun diffuse plus a sky/ground ambient, with a faint world-space tint so that shapes read well.
float4 ShadeSurface(float3 n, float3 worldPosition, float visibility)
{
    float3 albedo = float3(0.72, 0.70, 0.66) + 0.06 * float3(n.x, n.y, -n.z);
    float3 sunColour = float3(1.00, 0.94, 0.82);
    float3 skyColour = float3(0.34, 0.43, 0.58);
    float3 groundColour = float3(0.22, 0.20, 0.18);
    float diffuse = saturate(dot(n, SunDirection));
    float3 ambient = lerp(groundColour, skyColour, n.y * 0.5 + 0.5);
    float3 colour = albedo * (sunColour * diffuse * visibility + ambient * 0.55);
    colour = pow(saturate(colour), 1.0 / 2.2);
    return float4(colour, 1.0);
}

float3 HeatColour(float x)
{
    x = saturate(x);
    return saturate(float3(x * 3.0, x * 3.0 - 1.0, x * 3.0 - 2.0)) + float3(0.0, 0.0, 0.3) * (1.0 - x);
}

#endif
