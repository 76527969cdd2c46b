// Stand-in for the program's Shaders.hlsl in the Windows smoke test under Wine, whose HLSL
// compiler accepts only a small part of the language: the same entry points with trivial
// bodies. The real shaders cannot be checked there.
cbuffer SViewConstants : register(b0)
{
  float4x4 g_mWorldViewProjection;
};

float4 WorldViewVS(float3 position : POSITION) : SV_Position
{
  return mul(float4(position, 1.0f), g_mWorldViewProjection);
}

float4 ShadowVS(float3 position : POSITION) : SV_Position
{
  return mul(float4(position, 1.0f), g_mWorldViewProjection);
}

float4 PassThroughVS(uint id : SV_VertexID) : SV_Position
{
  return float4(float(id & 1) * 4.0f - 1.0f, float(id & 2) * 2.0f - 1.0f, 0.0f, 1.0f);
}

float4 EarlyZPassPS() : SV_Target0 { return float4(0.0f, 0.0f, 0.0f, 1.0f); }
float4 MainShadowMaskPS() : SV_Target0 { return float4(0.45f, 0.5f, 0.55f, 1.0f); }
float4 MainForwardShadowsPS() : SV_Target0 { return float4(0.45f, 0.5f, 0.55f, 1.0f); }
float4 ShadowMaskPS() : SV_Target0 { return float4(1.0f, 1.0f, 1.0f, 1.0f); }
float4 BBoxColorPS() : SV_Target0 { return float4(1.0f, 0.0f, 0.0f, 1.0f); }
float4 SingleColorPS() : SV_Target0 { return float4(1.0f, 1.0f, 0.0f, 1.0f); }
float4 VisualizeGeneralPS() : SV_Target0 { return float4(0.0f, 0.0f, 0.0f, 0.0f); }
float4 PausePS() : SV_Target0 { return float4(0.0f, 0.0f, 0.0f, 0.0f); }
