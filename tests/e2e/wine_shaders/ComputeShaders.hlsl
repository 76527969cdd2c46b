// Stand-in for the program's ComputeShaders.hlsl in the Windows smoke test under Wine (see
// Shaders.hlsl here): Wine's compiler knows no compute semantics, so the bodies are empty.
[numthreads(8, 8, 1)]
void PauseCS() {}

[numthreads(8, 8, 1)]
void RaycastShadowCS() {}
