// Stand-in for the program's Raytrace.hlsl in the Windows smoke test under Wine (see
// Shaders.hlsl here).
float4 VisualizeRaytracePS() : SV_Target0 { return float4(0.0f, 0.0f, 0.0f, 0.0f); }
float4 PopulateInstanceGridPS() : SV_Target0 { return float4(0.0f, 0.0f, 0.0f, 0.0f); }

float4 ConservativeRasterAABBVS(uint id : SV_VertexID) : SV_Position
{
  return float4(float(id & 1), float(id & 2) * 0.5f, 0.0f, 1.0f);
}
