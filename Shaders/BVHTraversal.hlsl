// Shadow-ray traversal of the two-level scene: receiver-grid cell list -> instance -> mesh BVH.
//
// Include after Common.hlsl. The tracing functions exist when the includer has chosen where the
// traversal stack lives, by defining
//   TRACE_STACK_SIZE            entries of the stack (at least 1)
//   TRACE_STACK_DECL            declarations inside the traversal function (may be empty)
//   TRACE_STACK_STORE(i, v)     store node index v at stack position i (0 <= i < TRACE_STACK_SIZE)
//   TRACE_STACK_LOAD(i)         load the node index at stack position i
// The macros may use the traversal function's argument `stackContext`.
//
// Walk: each cell record names an instance and a subtree root (a global node). The world ray is
// taken into the instance's mesh space with its inverse matrix (the direction is not
// renormalised, so t stays a world distance), then the subtree is walked depth first, testing
// both children's boxes and visiting the nearer first, pushing the other when both are hit. A leaf
// tests its triangles (Moeller-Trumbore, both faces); any hit ends the ray: shadow rays only ask
// whether something is in the way.
//
// Bounded stack. Nodes are numbered so that the leaf entries of every subtree form one range, in
// left-first depth-first order. When a push would overflow, the walk starts again in that plain
// left-first order (the nearest-first order does not follow the numbering); when a push
// overflows in that order, the right child and everything on the stack are dropped (all of it lies to the right of the current subtree) and the first leaf
// entry of that right child is remembered. When the walk runs dry, it restarts at the subtree root
// and skips every subtree whose leaf entries all lie before that boundary. So any tree depth is
// handled correctly with any stack size; only the time grows.
//
// Every index read from a buffer is checked against that buffer's size before it is used, child
// links must point forward (children are always stored after their parent), and all loops carry
// step limits, so damaged or stale data can cost time but never reads outside a buffer or hangs.

#ifndef PENUMBRIX_BVH_TRAVERSAL_HLSL
#define PENUMBRIX_BVH_TRAVERSAL_HLSL

static const uint kMaxTraversalSteps = 1u << 20;   // node and triangle visits per subtree
static const uint kMaxListRecords = 1u << 17;      // records walked per cell
static const uint kNoBoundary = 0xFFFFFFFF;

struct SShadowRay
{
    float3 Origin;
    float3 Direction;
    float3 InvDirection;
    float TMin;
    float TMax;
};

SShadowRay MakeShadowRay(float3 origin, float3 direction, float tMin, float tMax)
{
    SShadowRay ray;
    ray.Origin = origin;
    ray.Direction = direction;
    // Keep the reciprocal finite so that the slab test never forms 0 x infinity.
    float3 safe = float3(abs(direction.x) > 1e-30 ? direction.x : (direction.x < 0.0 ? -1e-30 : 1e-30),
                         abs(direction.y) > 1e-30 ? direction.y : (direction.y < 0.0 ? -1e-30 : 1e-30),
                         abs(direction.z) > 1e-30 ? direction.z : (direction.z < 0.0 ? -1e-30 : 1e-30));
    ray.InvDirection = 1.0 / safe;
    ray.TMin = tMin;
    ray.TMax = tMax;
    return ray;
}

// True when the ray meets the box; enter is the distance at which it enters.
bool RayEntersBox(SShadowRay ray, float3 boxMin, float3 boxMax, out float enter)
{
    float3 t0 = (boxMin - ray.Origin) * ray.InvDirection;
    float3 t1 = (boxMax - ray.Origin) * ray.InvDirection;
    float3 tNear = min(t0, t1);
    float3 tFar = max(t0, t1);
    enter = max(max(tNear.x, tNear.y), max(tNear.z, ray.TMin));
    float leave = min(min(tFar.x, tFar.y), min(tFar.z, ray.TMax));
    // A little slack so that rounding never loses a ray that grazes a box face.
    return enter <= leave * 1.0000005 + 1e-7;
}

// Link of a node that has none usable: its children would not follow it or would lie past the
// node buffer. It is positive, and its right child lies past the buffer, so the walk ignores it.
static const int kBadLink = 0x7FFFFFFF;

// The link of global node `node` read from tree0 (link), with the links that break the order
// (children stored after their parent, both inside the node buffer) replaced by kBadLink.
int CheckedLink(int link, uint node)
{
    return link > 0 && (uint(link) <= node || uint(link) + 1 >= kBVHNodeElements) ? kBadLink : link;
}

bool RayHitsTriangle(SShadowRay ray, float3 v0, float3 v1, float3 v2)
{
    float3 e1 = v1 - v0;
    float3 e2 = v2 - v0;
    float3 p = cross(ray.Direction, e2);
    float det = dot(e1, p);
    if (det == 0.0)
        return false;
    float invDet = 1.0 / det;
    float3 s = ray.Origin - v0;
    float u = dot(s, p) * invDet;
    float3 q = cross(s, e1);
    float v = dot(ray.Direction, q) * invDet;
    float t = dot(e2, q) * invDet;
    // Barycentric slack closes the hairline gaps between neighbouring triangles.
    const float kEdgeSlack = 1e-6;
    return u >= -kEdgeSlack && v >= -kEdgeSlack && u + v <= 1.0 + kEdgeSlack && t > ray.TMin && t < ray.TMax;
}

#ifdef TRACE_STACK_SIZE

// True when the ray hits a triangle of the subtree rooted at global node root. One step of the
// inner loop tests one triangle of the current leaf (leafEntry) and, in the same step, visits a
// node or follows one left link toward the first leaf entry of a right child that a restart needs
// (the node is then visited again), so the loop body holds each of them once and no loop is
// nested in it (llvmpipe runs a loop body at least once for every group of lanes, masked, and
// every nested loop at least once per iteration of the one around it). The walk goes on while a
// leaf is tested; a leaf reached while another is still under test waits for it. Any hit ends
// the ray, so the order of the triangle tests does not change the answer.
//
// A node is carried by its link, read together with its box when its parent tests it: the stack
// holds links, and one step reads the four box halves of the two children and nothing else of
// the nodes (the left child's read also serves the walk along the left links). A link also names
// its node where the walk's result is cached: two nodes never share their children.
bool RayHitsSubtree(SShadowRay ray, uint root, uint stackContext)
{
    TRACE_STACK_DECL
    if (root >= kBVHNodeElements)
        return false;
    uint4 rootMin = g_dataBVHTree0[root];
    float rootEnter;
    if (!RayEntersBox(ray, asfloat(rootMin.xyz), asfloat(g_dataBVHTree1[root].xyz), rootEnter))
        return false;
    int rootLink = CheckedLink(asint(rootMin.w), root);
    uint steps = 0;
    bool ordered = true;       // first pass: nearer child first
    uint boundary = 0;         // leaf entries below it were handled by an earlier pass
    bool skipDone = false;
    uint rightFirstLeaf = 0;             // first leaf entry of the right child of the node whose link is
    int rightFirstLeafOf = kBadLink;     // rightFirstLeafOf
    bool walkingFirstLeaf = false;       // following left links (walkLink) toward a first leaf entry
    int walkLink = 0;
    uint leafEntry = kNoBoundary;   // next triangle entry of the leaf being tested, or none
    UAV_CONDITION_LOOP for (;;)
    {
        uint pendingBoundary = kNoBoundary;
        bool restartInOrder = false;
        uint depth = 0;
        int link = rootLink;   // of the node to visit
        bool haveNode = true;
        UAV_CONDITION_LOOP for (;;)
        {
            if (leafEntry != kNoBoundary)
            {
                if (leafEntry >= kBVHLeafElements || ++steps > kMaxTraversalSteps)
                {
                    leafEntry = kNoBoundary;
                }
                else
                {
                    uint value = g_dataBVHLeafs[leafEntry];
                    uint first = value & 0x7FFFFFFF;   // first of the triangle's three vertex elements
                    if (first < kTriangleElements - 2)
                    {
                        float3 v0 = asfloat(g_dataTriangles[first].xyz);
                        float3 v1 = asfloat(g_dataTriangles[first + 1].xyz);
                        float3 v2 = asfloat(g_dataTriangles[first + 2].xyz);
                        if (RayHitsTriangle(ray, v0, v1, v2))
                            return true;
                    }
                    leafEntry = (value & 0x80000000) != 0 ? kNoBoundary : leafEntry + 1;
                }
            }
            if (haveNode)
            {
                // The children of the node (or, on the walk, the node walkLink leads to).
                int target = walkingFirstLeaf ? walkLink : link;
                uint left = uint(target);
                uint right = left + 1;
                bool children = target > 0 && right < kBVHNodeElements;
                uint4 leftMin = 0, rightMin = 0;
                uint3 leftMax = 0, rightMax = 0;
                if (children)
                {
                    leftMin = g_dataBVHTree0[left];
                    leftMax = g_dataBVHTree1[left].xyz;
                    rightMin = g_dataBVHTree0[right];
                    rightMax = g_dataBVHTree1[right].xyz;
                }
                int leftLink = CheckedLink(asint(leftMin.w), left);
                int rightLink = CheckedLink(asint(rightMin.w), right);
                if (walkingFirstLeaf)
                {
                    // One step down the left links from the right child of the node toward its first
                    // leaf; at the leaf, the node is visited again and finds the entry cached.
                    if (walkLink <= 0)
                    {
                        rightFirstLeaf = uint(-walkLink);
                        walkingFirstLeaf = false;
                    }
                    else if (!children || ++steps > kMaxTraversalSteps)
                    {
                        rightFirstLeaf = 0;
                        walkingFirstLeaf = false;
                    }
                    else
                    {
                        walkLink = leftLink;
                    }
                }
                else
                {
                    if (++steps > kMaxTraversalSteps)
                        return false;
                    haveNode = false;
                    if (link > 0)
                    {
                        if (children)
                        {
                            float enterLeft, enterRight;
                            bool hitLeft = RayEntersBox(ray, asfloat(leftMin.xyz), asfloat(leftMax), enterLeft);
                            bool hitRight = RayEntersBox(ray, asfloat(rightMin.xyz), asfloat(rightMax), enterRight);
                            // The first leaf entry of the right child, where a restart needs it:
                            // found by the steps above when not cached for this node yet.
                            bool needFirstLeaf = hitLeft && (skipDone || (hitRight && depth >= TRACE_STACK_SIZE && !ordered));
                            if (needFirstLeaf && rightFirstLeafOf != link)
                            {
                                walkingFirstLeaf = true;
                                walkLink = rightLink;
                                rightFirstLeafOf = link;
                                haveNode = true;
                            }
                            else
                            {
                                // After a restart: the left subtree is done when all its leaves lie
                                // before the boundary, that is when the right one starts at or before it.
                                if (skipDone && hitLeft && rightFirstLeaf <= boundary)
                                    hitLeft = false;
                                bool rightFirst = ordered && hitLeft && hitRight && enterRight < enterLeft;
                                if (hitLeft && hitRight)
                                {
                                    if (depth < TRACE_STACK_SIZE)
                                    {
                                        TRACE_STACK_STORE(depth, uint(rightFirst ? leftLink : rightLink));
                                        ++depth;
                                    }
                                    else if (ordered)
                                    {
                                        // The nearest-first order does not keep the leaf order the
                                        // restart relies on: start again in plain left-first order.
                                        restartInOrder = true;
                                        break;
                                    }
                                    else
                                    {
                                        pendingBoundary = rightFirstLeaf;
                                        depth = 0;
                                    }
                                }
                                if (hitLeft || hitRight)
                                {
                                    link = rightFirst || !hitLeft ? rightLink : leftLink;
                                    haveNode = true;
                                }
                            }
                        }
                    }
                    else
                    {
                        uint first = uint(-link);
                        if (!skipDone || first >= boundary)
                        {
                            if (leafEntry == kNoBoundary)
                            {
                                skipDone = false;   // past the boundary: nothing later was done before
                                leafEntry = first;
                            }
                            else
                            {
                                haveNode = true;   // visited again when the leaf under test is done
                            }
                        }
                    }
                }
            }
            if (!haveNode)
            {
                if (depth != 0)
                {
                    --depth;
                    link = int(TRACE_STACK_LOAD(depth));
                    haveNode = true;
                }
                else if (leafEntry == kNoBoundary)
                {
                    break;
                }
            }
        }
        if (restartInOrder)
        {
            ordered = false;
            continue;
        }
        if (pendingBoundary == kNoBoundary)
            return false;
        boundary = pendingBoundary;
        skipDone = true;
    }
    return false;
}

#endif  // TRACE_STACK_SIZE

// Rows 0 to 3 of an instance's world matrix (inverse = false) or its inverse, as float4x3
// rows of an affine matrix (row 0's fourth word carries the mesh root index instead of 0).
void LoadInstanceMatrix(uint instance, bool inverse, out float3 r0, out float3 r1, out float3 r2, out float3 r3)
{
    uint base = instance * 8 + (inverse ? 4 : 0);
    r0 = asfloat(g_dataInstances[base + 0].xyz);
    r1 = asfloat(g_dataInstances[base + 1].xyz);
    r2 = asfloat(g_dataInstances[base + 2].xyz);
    r3 = asfloat(g_dataInstances[base + 3].xyz);
}

#ifdef TRACE_STACK_SIZE

// True when the shadow ray from worldOrigin toward the sun is blocked by a caster of cell.
// Consecutive records of one instance share its mesh-space ray.
bool CellBlocksRay(uint2 cell, float3 worldOrigin, float3 worldDirection, float tMin, uint stackContext)
{
    uint record = g_textureReceiverGrid.Load(int3(cell, 0));
    uint walked = 0;
    uint rayInstance = kInstanceCapacity;
    SShadowRay ray = MakeShadowRay(worldOrigin, worldDirection, tMin, 3.0e38);
    UAV_CONDITION_LOOP while (record != kGridStampElement && record < kNodeRecordCapacity && walked < kMaxListRecords)
    {
        uint4 caster = g_textureNodeBuffer4[record];
        if (caster.x < kInstanceCapacity && caster.y < kBVHNodeElements)
        {
            if (caster.x != rayInstance)
            {
                float3 r0, r1, r2, r3;
                LoadInstanceMatrix(caster.x, true, r0, r1, r2, r3);
                float3 origin = worldOrigin.x * r0 + worldOrigin.y * r1 + worldOrigin.z * r2 + r3;
                float3 direction = worldDirection.x * r0 + worldDirection.y * r1 + worldDirection.z * r2;
                ray = MakeShadowRay(origin, direction, tMin, 3.0e38);
                rayInstance = caster.x;
            }
            if (RayHitsSubtree(ray, caster.y, stackContext))
                return true;
        }
        record = caster.z;
        ++walked;
    }
    return false;
}

#endif  // TRACE_STACK_SIZE

// Number of records in the list of cell (at most limit).
uint CellListLength(uint2 cell, uint limit)
{
    uint record = g_textureReceiverGrid.Load(int3(cell, 0));
    uint count = 0;
    [loop] while (record != kGridStampElement && record < kNodeRecordCapacity && count < limit)
    {
        record = g_textureNodeBuffer4[record].z;
        ++count;
    }
    return count;
}

#ifdef TRACE_STACK_SIZE

// Visibility of the sun from a visible surface point with (hasNormal) or without a known
// camera-facing unit normal n, with a single traversal in the code: llvmpipe runs every part of
// a shader once per group of lanes, masked, even where no lane takes it, so a second copy of
// the traversal would cost as much as a traced ray. With a normal the ray starts lifted along n
// and a surface facing away from the sun is shadowed by its own back (no ray needed); without
// one it starts toward the camera (ShadowRayOrigin). Outside the light box nothing is shadowed.
float TraceSunVisibilityOptionalNormal(float3 world, bool hasNormal, float3 n, uint stackContext)
{
    float3 origin = hasNormal ? LiftedShadowRayOrigin(world, n) : ShadowRayOrigin(world);
    uint2 cell;
    if (!GridCellOf(origin, cell))
        return 1.0;
    if (hasNormal && dot(n, SunDirection) <= 0.0)
        return 0.0;
    return CellBlocksRay(cell, origin, SunDirection, 0.0, stackContext) ? 0.0 : 1.0;
}

// Visibility of the sun from a visible surface point: 1 lit, 0 shadowed.
float TraceSunVisibility(float3 world, uint stackContext)
{
    return TraceSunVisibilityOptionalNormal(world, false, float3(0.0, 1.0, 0.0), stackContext);
}

// The same for a point with a known camera-facing unit normal n: the ray starts lifted along n;
// a surface facing away from the sun is shadowed by its own back (no ray needed). Outside the
// light box nothing is shadowed.
float TraceSunVisibilityWithNormal(float3 world, float3 n, uint stackContext)
{
    return TraceSunVisibilityOptionalNormal(world, true, n, stackContext);
}

#endif  // TRACE_STACK_SIZE

// True when the receiver grid and its lists were built in this frame (the grid pass stamps the
// node buffer with this frame's time and light).
bool ReceiverGridIsCurrent()
{
    uint4 stamp = g_textureNodeBuffer4[kGridStampElement];
    return stamp.x == asuint(TimeFraction) && stamp.y == kGridStampMagic && stamp.z == asuint(LightViewProj[0][0]) &&
           stamp.w == asuint(LightViewProj[1][1]);
}

uint4 ReceiverGridStamp()
{
    return uint4(asuint(TimeFraction), kGridStampMagic, asuint(LightViewProj[0][0]), asuint(LightViewProj[1][1]));
}

#endif
