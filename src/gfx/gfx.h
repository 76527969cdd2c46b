// The GPU interface: a small Direct3D 11-shaped layer over a backend chosen at link time
// (penumbrix::gfx_gl for OpenGL 4.5, penumbrix::gfx_d3d11 for the real Direct3D 11 in the Windows
// build, penumbrix::gfx_trace for the recording test backend).
//
// --- sections ---
//   results and reference counting (HRESULT, Object, Ref<T>, RefCounted<Base>)
//   enumerations (formats, usages, bind flags, map types, states, queries)
//   descriptions (plain structs, all-zero by value-initialisation: `gfx::BufferDesc desc{};`)
//   objects (resources, views, shaders, input layouts, states, queries, blobs)
//   Device, Context, SwapChain
//   CreateDeviceAndSwapChain
//   aliases under the names the program's documents use (ID3D11Buffer, D3D11_BUFFER_DESC, ...)
//
// Contract shared by every backend:
// - Every object is reference counted. A creator hands out one reference, which the caller
//   owns and gives back with Release. Getters (GetBuffer, GetImmediateContext, GetResource,
//   OMGetRenderTargets, the state getters) add a reference the caller must release.
// - A view holds a reference to its resource; the context holds references to everything
//   bound to it, so an object released while bound stays alive until it is unbound.
// - Creation failures return a failing HRESULT, write one debug-output line saying what
//   failed, and store null in the out-parameter (when one is given).
// - Null objects are valid everywhere an object is bound: binding null binds an empty slot.
//   Null pointers for arrays (views, buffers, counts) mean "all null" for their count.
// - Integer enumerations carry the numeric values of their Direct3D 11 counterparts, so
//   numbers written in documents and stored in files mean the same thing here.
// - Single-threaded: a device, its context and its objects are used from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace gfx {

// --- results ---

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;  // GetData: result not yet available
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
inline constexpr bool Failed(HRESULT hr) { return hr < 0; }

// --- reference counting ---

// Base of every gfx object. AddRef and Release return the new count; the object destroys
// itself when the count reaches 0.
class Object {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~Object() = default;
};

// Owning holder of one reference (like a COM smart pointer). Copy adds a reference, move
// transfers it, destruction releases it.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // Takes a new reference to p (AddRef).
  explicit Ref(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~Ref() { Reset(); }
  Ref& operator=(const Ref& o) {
    if (o.p_) o.p_->AddRef();
    Reset();
    p_ = o.p_;
    return *this;
  }
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      Reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  Ref& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  // Adopts a reference the caller already owns (no AddRef).
  static Ref Adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  void Attach(T* p) {
    Reset();
    p_ = p;
  }
  // Gives up ownership without releasing.
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  // Releases the held reference and returns the address for an out-parameter:
  // `device->CreateBuffer(&desc, nullptr, buffer.Put());`
  T** Put() {
    Reset();
    return &p_;
  }
  // Address of the pointer, for calls taking an array of one (`PSSetShaderResources(0, 1,
  // srv.GetAddressOf())`). Does not release.
  T* const* GetAddressOf() const { return &p_; }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  operator T*() const { return p_; }

 private:
  T* p_ = nullptr;
};

// Optional helper for backends: implements AddRef/Release with a plain counter starting at 1.
template <class Base>
class RefCounted : public Base {
 public:
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ~RefCounted() override = default;

 private:
  uint32_t refs_ = 1;
};

// --- enumerations ---

enum Format : uint32_t {
  DXGI_FORMAT_UNKNOWN = 0,
  DXGI_FORMAT_R32G32B32A32_UINT = 3,
  DXGI_FORMAT_R32G32B32_FLOAT = 6,
  DXGI_FORMAT_R32G32_FLOAT = 16,
  DXGI_FORMAT_R32G32_UINT = 17,
  DXGI_FORMAT_R10G10B10A2_UNORM = 24,
  DXGI_FORMAT_R8G8B8A8_UNORM = 28,
  DXGI_FORMAT_R16G16_UINT = 36,
  DXGI_FORMAT_R32_TYPELESS = 39,
  DXGI_FORMAT_D32_FLOAT = 40,
  DXGI_FORMAT_R32_FLOAT = 41,
  DXGI_FORMAT_R32_UINT = 42,
  DXGI_FORMAT_R32_SINT = 43,
  DXGI_FORMAT_A8_UNORM = 65,
};
// Bytes per element of a format above; 0 for DXGI_FORMAT_UNKNOWN and unlisted values.
uint32_t FormatSize(Format format);

enum Usage : uint32_t {
  D3D11_USAGE_DEFAULT = 0,
  D3D11_USAGE_IMMUTABLE = 1,
  D3D11_USAGE_DYNAMIC = 2,
  D3D11_USAGE_STAGING = 3,
};

// Bits of BindFlags.
enum BindFlag : uint32_t {
  D3D11_BIND_VERTEX_BUFFER = 0x1,
  D3D11_BIND_INDEX_BUFFER = 0x2,
  D3D11_BIND_CONSTANT_BUFFER = 0x4,
  D3D11_BIND_SHADER_RESOURCE = 0x8,
  D3D11_BIND_RENDER_TARGET = 0x20,
  D3D11_BIND_DEPTH_STENCIL = 0x40,
  D3D11_BIND_UNORDERED_ACCESS = 0x80,
};

// Bits of CPUAccessFlags.
enum CpuAccessFlag : uint32_t {
  D3D11_CPU_ACCESS_WRITE = 0x10000,
  D3D11_CPU_ACCESS_READ = 0x20000,
};

// Bits of MiscFlags.
enum ResourceMiscFlag : uint32_t {
  D3D11_RESOURCE_MISC_BUFFER_STRUCTURED = 0x40,
};

enum ResourceDimension : uint32_t {
  D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
  D3D11_RESOURCE_DIMENSION_BUFFER = 1,
  D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
};

enum MapType : uint32_t {
  D3D11_MAP_READ = 1,
  D3D11_MAP_WRITE = 2,
  D3D11_MAP_READ_WRITE = 3,
  D3D11_MAP_WRITE_DISCARD = 4,
};

// Bits of ClearDepthStencilView's flags.
enum ClearFlag : uint32_t {
  D3D11_CLEAR_DEPTH = 0x1,
  D3D11_CLEAR_STENCIL = 0x2,
};

enum SrvDimension : uint32_t {
  D3D11_SRV_DIMENSION_UNKNOWN = 0,
  D3D11_SRV_DIMENSION_BUFFER = 1,
  D3D11_SRV_DIMENSION_TEXTURE2D = 4,
};

enum RtvDimension : uint32_t {
  D3D11_RTV_DIMENSION_UNKNOWN = 0,
  D3D11_RTV_DIMENSION_TEXTURE2D = 4,
};

enum DsvDimension : uint32_t {
  D3D11_DSV_DIMENSION_UNKNOWN = 0,
  D3D11_DSV_DIMENSION_TEXTURE2D = 3,
};

enum UavDimension : uint32_t {
  D3D11_UAV_DIMENSION_UNKNOWN = 0,
  D3D11_UAV_DIMENSION_BUFFER = 1,
  D3D11_UAV_DIMENSION_TEXTURE2D = 4,
};

// Bits of BufferUav::Flags.
enum BufferUavFlag : uint32_t {
  D3D11_BUFFER_UAV_FLAG_COUNTER = 0x4,
};

// Keeps a UAV's hidden counter when passed as its initial count.
inline constexpr uint32_t kKeepUavCounter = 0xFFFFFFFFu;
// OMSetRenderTargetsAndUnorderedAccessViews: as the render-target count, keeps the bound targets
// and depth view; as the UAV count, keeps the bound UAVs.
inline constexpr uint32_t kKeepRenderTargets = 0xFFFFFFFFu;
inline constexpr uint32_t kKeepUnorderedAccessViews = 0xFFFFFFFFu;
// OMSetBlendState: every sample written.
inline constexpr uint32_t kFullSampleMask = 0xFFFFFFFFu;

enum FillMode : uint32_t {
  D3D11_FILL_WIREFRAME = 2,
  D3D11_FILL_SOLID = 3,
};

enum CullMode : uint32_t {
  D3D11_CULL_NONE = 1,
  D3D11_CULL_FRONT = 2,
  D3D11_CULL_BACK = 3,
};

enum Blend : uint32_t {
  D3D11_BLEND_ZERO = 1,
  D3D11_BLEND_ONE = 2,
  D3D11_BLEND_SRC_ALPHA = 5,
  D3D11_BLEND_INV_SRC_ALPHA = 6,
};

enum BlendOp : uint32_t {
  D3D11_BLEND_OP_ADD = 1,
};

// Bits of RenderTargetBlendDesc::RenderTargetWriteMask.
enum ColorWriteEnable : uint8_t {
  D3D11_COLOR_WRITE_ENABLE_RED = 1,
  D3D11_COLOR_WRITE_ENABLE_GREEN = 2,
  D3D11_COLOR_WRITE_ENABLE_BLUE = 4,
  D3D11_COLOR_WRITE_ENABLE_ALPHA = 8,
  D3D11_COLOR_WRITE_ENABLE_ALL = 15,
};

enum ComparisonFunc : uint32_t {
  D3D11_COMPARISON_NEVER = 1,
  D3D11_COMPARISON_LESS = 2,
  D3D11_COMPARISON_EQUAL = 3,
  D3D11_COMPARISON_LESS_EQUAL = 4,
  D3D11_COMPARISON_GREATER = 5,
  D3D11_COMPARISON_NOT_EQUAL = 6,
  D3D11_COMPARISON_GREATER_EQUAL = 7,
  D3D11_COMPARISON_ALWAYS = 8,
};

enum DepthWriteMask : uint32_t {
  D3D11_DEPTH_WRITE_MASK_ZERO = 0,
  D3D11_DEPTH_WRITE_MASK_ALL = 1,
};

enum StencilOp : uint32_t {
  D3D11_STENCIL_OP_KEEP = 1,
};

enum Filter : uint32_t {
  D3D11_FILTER_MIN_MAG_MIP_POINT = 0,
  D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT = 0x14,
  D3D11_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT = 0x94,
};

enum TextureAddressMode : uint32_t {
  D3D11_TEXTURE_ADDRESS_WRAP = 1,
  D3D11_TEXTURE_ADDRESS_MIRROR = 2,
  D3D11_TEXTURE_ADDRESS_CLAMP = 3,
  D3D11_TEXTURE_ADDRESS_BORDER = 4,
};

enum PrimitiveTopology : uint32_t {
  D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED = 0,
  D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4,
};

enum InputClassification : uint32_t {
  D3D11_INPUT_PER_VERTEX_DATA = 0,
  D3D11_INPUT_PER_INSTANCE_DATA = 1,
};

// InputElementDesc::AlignedByteOffset: directly after the previous element of the slot.
inline constexpr uint32_t D3D11_APPEND_ALIGNED_ELEMENT = 0xFFFFFFFFu;

enum QueryType : uint32_t {
  D3D11_QUERY_TIMESTAMP = 2,
  D3D11_QUERY_TIMESTAMP_DISJOINT = 3,
};

enum DriverType : uint32_t {
  D3D_DRIVER_TYPE_UNKNOWN = 0,
  D3D_DRIVER_TYPE_HARDWARE = 1,
};

enum FeatureLevel : uint32_t {
  D3D_FEATURE_LEVEL_11_0 = 0xB000,
};

inline constexpr uint32_t D3D11_SDK_VERSION = 7;

// Bits of SwapChainDesc::BufferUsage.
inline constexpr uint32_t DXGI_USAGE_RENDER_TARGET_OUTPUT = 0x20;

// Bits of SwapChain::MakeWindowAssociation: the system's key handling to turn off.
inline constexpr uint32_t DXGI_MWA_NO_ALT_ENTER = 0x2;  // Alt+Enter's switch to full screen

enum SwapEffect : uint32_t {
  DXGI_SWAP_EFFECT_DISCARD = 0,
};

enum ModeScanlineOrder : uint32_t {
  DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED = 0,
};

enum ModeScaling : uint32_t {
  DXGI_MODE_SCALING_UNSPECIFIED = 0,
};

// --- descriptions ---
// All of them are plain aggregates; `Desc d{};` is the all-zero description.

struct SampleDesc {
  uint32_t Count;
  uint32_t Quality;
};

struct BufferDesc {
  uint32_t ByteWidth;
  gfx::Usage Usage;
  uint32_t BindFlags;       // BindFlag bits
  uint32_t CPUAccessFlags;  // CpuAccessFlag bits
  uint32_t MiscFlags;       // ResourceMiscFlag bits
  uint32_t StructureByteStride;
};

struct Texture2DDesc {
  uint32_t Width;
  uint32_t Height;
  uint32_t MipLevels;
  uint32_t ArraySize;
  gfx::Format Format;
  gfx::SampleDesc SampleDesc;
  gfx::Usage Usage;
  uint32_t BindFlags;
  uint32_t CPUAccessFlags;
  uint32_t MiscFlags;
};

// Initial contents: pSysMem points at the bytes; the pitches apply to textures (bytes per row,
// bytes per slice) and are 0 for buffers.
struct SubresourceData {
  const void* pSysMem;
  uint32_t SysMemPitch;
  uint32_t SysMemSlicePitch;
};

struct MappedSubresource {
  void* pData;
  uint32_t RowPitch;    // bytes between texture rows
  uint32_t DepthPitch;  // bytes between slices
};

// A region of a subresource: [left, right) x [top, bottom) x [front, back). For buffers left
// and right are byte offsets and top/front 0, bottom/back 1; for textures they are texels.
struct Box {
  uint32_t left;
  uint32_t top;
  uint32_t front;
  uint32_t right;
  uint32_t bottom;
  uint32_t back;
};

struct Viewport {
  float TopLeftX;
  float TopLeftY;
  float Width;
  float Height;
  float MinDepth;
  float MaxDepth;
};

struct BufferSrv {
  uint32_t FirstElement;
  uint32_t NumElements;
};
struct Tex2DSrv {
  uint32_t MostDetailedMip;
  uint32_t MipLevels;
};
// Only the member selected by ViewDimension is read.
struct ShaderResourceViewDesc {
  gfx::Format Format;
  gfx::SrvDimension ViewDimension;
  gfx::BufferSrv Buffer;
  gfx::Tex2DSrv Texture2D;
};

struct Tex2DRtv {
  uint32_t MipSlice;
};
struct RenderTargetViewDesc {
  gfx::Format Format;
  gfx::RtvDimension ViewDimension;
  gfx::Tex2DRtv Texture2D;
};

struct Tex2DDsv {
  uint32_t MipSlice;
};
struct DepthStencilViewDesc {
  gfx::Format Format;
  gfx::DsvDimension ViewDimension;
  uint32_t Flags;  // 0: depth and stencil writable
  gfx::Tex2DDsv Texture2D;
};

struct BufferUav {
  uint32_t FirstElement;
  uint32_t NumElements;
  uint32_t Flags;  // BufferUavFlag bits; D3D11_BUFFER_UAV_FLAG_COUNTER adds the hidden counter
};
struct Tex2DUav {
  uint32_t MipSlice;
};
struct UnorderedAccessViewDesc {
  gfx::Format Format;
  gfx::UavDimension ViewDimension;
  gfx::BufferUav Buffer;
  gfx::Tex2DUav Texture2D;
};

// FillMode 0 and CullMode 0 are not valid values; descriptions set both.
// FrontCounterClockwise false: clockwise triangles are front faces.
struct RasterizerDesc {
  gfx::FillMode FillMode;
  gfx::CullMode CullMode;
  bool FrontCounterClockwise;
  int32_t DepthBias;
  float DepthBiasClamp;
  float SlopeScaledDepthBias;
  bool DepthClipEnable;
  bool ScissorEnable;
  bool MultisampleEnable;
  bool AntialiasedLineEnable;
};

struct RenderTargetBlendDesc {
  bool BlendEnable;
  gfx::Blend SrcBlend;
  gfx::Blend DestBlend;
  gfx::BlendOp BlendOp;
  gfx::Blend SrcBlendAlpha;
  gfx::Blend DestBlendAlpha;
  gfx::BlendOp BlendOpAlpha;
  uint8_t RenderTargetWriteMask;  // ColorWriteEnable bits
};
struct BlendDesc {
  bool AlphaToCoverageEnable;
  bool IndependentBlendEnable;  // false: RenderTarget[0] applies to every target
  gfx::RenderTargetBlendDesc RenderTarget[8];
};

struct DepthStencilOpDesc {
  gfx::StencilOp StencilFailOp;
  gfx::StencilOp StencilDepthFailOp;
  gfx::StencilOp StencilPassOp;
  gfx::ComparisonFunc StencilFunc;
};
struct DepthStencilDesc {
  bool DepthEnable;
  gfx::DepthWriteMask DepthWriteMask;
  gfx::ComparisonFunc DepthFunc;
  bool StencilEnable;
  uint8_t StencilReadMask;
  uint8_t StencilWriteMask;
  gfx::DepthStencilOpDesc FrontFace;
  gfx::DepthStencilOpDesc BackFace;
};

struct SamplerDesc {
  gfx::Filter Filter;
  gfx::TextureAddressMode AddressU;
  gfx::TextureAddressMode AddressV;
  gfx::TextureAddressMode AddressW;
  float MipLODBias;
  uint32_t MaxAnisotropy;
  gfx::ComparisonFunc ComparisonFunc;  // used by the comparison filters only
  float BorderColor[4];
  float MinLOD;
  float MaxLOD;
};

struct InputElementDesc {
  const char* SemanticName;
  uint32_t SemanticIndex;
  gfx::Format Format;
  uint32_t InputSlot;
  uint32_t AlignedByteOffset;  // or D3D11_APPEND_ALIGNED_ELEMENT
  gfx::InputClassification InputSlotClass;
  uint32_t InstanceDataStepRate;
};

struct QueryDesc {
  gfx::QueryType Query;
  uint32_t MiscFlags;
};

// GetData result of a D3D11_QUERY_TIMESTAMP_DISJOINT query (16 bytes). A D3D11_QUERY_TIMESTAMP
// query gives one uint64_t tick count.
struct QueryDataTimestampDisjoint {
  uint64_t Frequency;  // ticks per second
  int32_t Disjoint;    // nonzero: the timestamps of this frame are unreliable
};
static_assert(sizeof(QueryDataTimestampDisjoint) == 16);

struct Rational {
  uint32_t Numerator;
  uint32_t Denominator;
};
struct ModeDesc {
  uint32_t Width;   // 0: from the window (or the offscreen default)
  uint32_t Height;  // 0: from the window (or the offscreen default)
  gfx::Rational RefreshRate;
  gfx::Format Format;
  gfx::ModeScanlineOrder ScanlineOrdering;
  gfx::ModeScaling Scaling;
};

// Native window handle from the platform window layer, opaque to gfx callers.
using WindowHandle = void*;

// OutputWindow null creates a headless, offscreen swap chain of BufferDesc.Width x Height
// (kDefaultBackBufferWidth x kDefaultBackBufferHeight where they are 0). With a window, a size
// of 0 takes the window's client size.
struct SwapChainDesc {
  gfx::ModeDesc BufferDesc;
  gfx::SampleDesc SampleDesc;
  uint32_t BufferUsage;  // DXGI_USAGE_RENDER_TARGET_OUTPUT
  uint32_t BufferCount;
  gfx::WindowHandle OutputWindow;
  bool Windowed;
  gfx::SwapEffect SwapEffect;
  uint32_t Flags;
};
inline constexpr uint32_t kDefaultBackBufferWidth = 1920;
inline constexpr uint32_t kDefaultBackBufferHeight = 1080;

// --- objects ---

// Opaque byte blob: compiled shader code (from gfx/hlsl.h) and compiler messages (text of
// GetBufferSize bytes; a compiler may or may not end it with a zero byte within the size, and
// nothing may be read beyond the size: Direct3D's compilers, Wine's among them, do not always
// terminate it).
class IBlob : public Object {
 public:
  virtual void* GetBufferPointer() = 0;
  virtual size_t GetBufferSize() = 0;
};
// A new blob of size bytes, zero-filled, followed by one more zero byte (so text stored in
// it is always terminated). Defined in the common gfx library (penumbrix::gfx).
HRESULT CreateBlob(size_t size, IBlob** blob);
// The text of a message blob: its bytes up to its size, or up to the first zero byte within
// it. Empty for a null blob or a blob without bytes.
std::string BlobText(IBlob* blob);

class Resource : public Object {
 public:
  virtual void GetType(ResourceDimension* dimension) = 0;
};

class Buffer : public Resource {
 public:
  virtual void GetDesc(BufferDesc* desc) = 0;
};

class Texture2D : public Resource {
 public:
  virtual void GetDesc(Texture2DDesc* desc) = 0;
};

// Views: GetResource adds a reference to the viewed resource. GetDesc gives the full
// description, also for views created with a null one.
class View : public Object {
 public:
  virtual void GetResource(Resource** resource) = 0;
};
class ShaderResourceView : public View {
 public:
  virtual void GetDesc(ShaderResourceViewDesc* desc) = 0;
};
class RenderTargetView : public View {
 public:
  virtual void GetDesc(RenderTargetViewDesc* desc) = 0;
};
class DepthStencilView : public View {
 public:
  virtual void GetDesc(DepthStencilViewDesc* desc) = 0;
};
class UnorderedAccessView : public View {
 public:
  virtual void GetDesc(UnorderedAccessViewDesc* desc) = 0;
};

class VertexShader : public Object {};
class PixelShader : public Object {};
class GeometryShader : public Object {};
class ComputeShader : public Object {};
class InputLayout : public Object {};

// Never defined: lets calls keep their shape (`VSSetShader(shader, nullptr, 0)`).
class ClassLinkage;
class ClassInstance;
class Adapter;

class RasterizerState : public Object {
 public:
  virtual void GetDesc(RasterizerDesc* desc) = 0;
};
class BlendState : public Object {
 public:
  virtual void GetDesc(BlendDesc* desc) = 0;
};
class DepthStencilState : public Object {
 public:
  virtual void GetDesc(DepthStencilDesc* desc) = 0;
};
class SamplerState : public Object {
 public:
  virtual void GetDesc(SamplerDesc* desc) = 0;
};
class Query : public Object {
 public:
  virtual void GetDesc(QueryDesc* desc) = 0;
};

class Context;

// --- Device ---

// Creates resources, views, shaders and states. Each Create call stores a new reference in
// its last argument (null on failure) and returns S_OK or a failing HRESULT. Passing a null
// out-parameter only validates the arguments.
class Device : public Object {
 public:
  // initialData: null, or one SubresourceData per subresource (mip level x array slice).
  virtual HRESULT CreateBuffer(const BufferDesc* desc, const SubresourceData* initialData,
                               Buffer** buffer) = 0;
  virtual HRESULT CreateTexture2D(const Texture2DDesc* desc, const SubresourceData* initialData,
                                  Texture2D** texture) = 0;

  // desc null: a view of the whole resource in its own format (not allowed for typeless
  // formats and, for shader-resource and unordered-access views, for buffers).
  virtual HRESULT CreateShaderResourceView(Resource* resource, const ShaderResourceViewDesc* desc,
                                           ShaderResourceView** view) = 0;
  virtual HRESULT CreateRenderTargetView(Resource* resource, const RenderTargetViewDesc* desc,
                                         RenderTargetView** view) = 0;
  virtual HRESULT CreateDepthStencilView(Resource* resource, const DepthStencilViewDesc* desc,
                                         DepthStencilView** view) = 0;
  virtual HRESULT CreateUnorderedAccessView(Resource* resource, const UnorderedAccessViewDesc* desc,
                                            UnorderedAccessView** view) = 0;

  // bytecode: the bytes of a code blob from gfx/hlsl.h (GetBufferPointer, GetBufferSize) of the
  // matching stage. classLinkage must be null.
  virtual HRESULT CreateVertexShader(const void* bytecode, size_t bytecodeLength, ClassLinkage* classLinkage,
                                     VertexShader** shader) = 0;
  virtual HRESULT CreatePixelShader(const void* bytecode, size_t bytecodeLength, ClassLinkage* classLinkage,
                                    PixelShader** shader) = 0;
  virtual HRESULT CreateGeometryShader(const void* bytecode, size_t bytecodeLength,
                                       ClassLinkage* classLinkage, GeometryShader** shader) = 0;
  virtual HRESULT CreateComputeShader(const void* bytecode, size_t bytecodeLength, ClassLinkage* classLinkage,
                                      ComputeShader** shader) = 0;
  // bytecode: the vertex shader code whose inputs the elements feed (matched by semantic).
  virtual HRESULT CreateInputLayout(const InputElementDesc* elements, uint32_t numElements,
                                    const void* bytecode, size_t bytecodeLength, InputLayout** layout) = 0;

  virtual HRESULT CreateRasterizerState(const RasterizerDesc* desc, RasterizerState** state) = 0;
  virtual HRESULT CreateBlendState(const BlendDesc* desc, BlendState** state) = 0;
  virtual HRESULT CreateDepthStencilState(const DepthStencilDesc* desc, DepthStencilState** state) = 0;
  virtual HRESULT CreateSamplerState(const SamplerDesc* desc, SamplerState** state) = 0;
  virtual HRESULT CreateQuery(const QueryDesc* desc, Query** query) = 0;

  // Adds a reference to the immediate context.
  virtual void GetImmediateContext(Context** context) = 0;

  // The adapter the device runs on, as its driver names it, for reports (the OpenGL renderer and
  // version strings, the DXGI adapter description).
  virtual std::string AdapterDescription() const = 0;
};

// --- Context ---

// The immediate context: pipeline bindings, clears, draws, dispatches, uploads and queries.
// Arrays passed to the set calls are read during the call only. Slots beyond what a stage
// supports are ignored with a debug-output line: 128 shader resources, 14 constant buffers,
// 16 samplers, 16 vertex buffers, 8 render targets, 8 unordered-access views.
class Context : public Object {
 public:
  // --- input assembler ---
  virtual void IASetInputLayout(InputLayout* layout) = 0;
  virtual void IASetPrimitiveTopology(PrimitiveTopology topology) = 0;
  virtual void IASetVertexBuffers(uint32_t startSlot, uint32_t numBuffers, Buffer* const* buffers,
                                  const uint32_t* strides, const uint32_t* offsets) = 0;
  // format: DXGI_FORMAT_R32_UINT (or DXGI_FORMAT_UNKNOWN with a null buffer).
  virtual void IASetIndexBuffer(Buffer* buffer, Format format, uint32_t offset) = 0;

  // --- shader stages ---
  virtual void VSSetShader(VertexShader* shader, ClassInstance* const* classInstances = nullptr,
                           uint32_t numClassInstances = 0) = 0;
  virtual void GSSetShader(GeometryShader* shader, ClassInstance* const* classInstances = nullptr,
                           uint32_t numClassInstances = 0) = 0;
  virtual void PSSetShader(PixelShader* shader, ClassInstance* const* classInstances = nullptr,
                           uint32_t numClassInstances = 0) = 0;
  virtual void CSSetShader(ComputeShader* shader, ClassInstance* const* classInstances = nullptr,
                           uint32_t numClassInstances = 0) = 0;

  virtual void VSSetShaderResources(uint32_t startSlot, uint32_t numViews,
                                    ShaderResourceView* const* views) = 0;
  virtual void GSSetShaderResources(uint32_t startSlot, uint32_t numViews,
                                    ShaderResourceView* const* views) = 0;
  virtual void PSSetShaderResources(uint32_t startSlot, uint32_t numViews,
                                    ShaderResourceView* const* views) = 0;
  virtual void CSSetShaderResources(uint32_t startSlot, uint32_t numViews,
                                    ShaderResourceView* const* views) = 0;

  virtual void VSSetConstantBuffers(uint32_t startSlot, uint32_t numBuffers, Buffer* const* buffers) = 0;
  virtual void GSSetConstantBuffers(uint32_t startSlot, uint32_t numBuffers, Buffer* const* buffers) = 0;
  virtual void PSSetConstantBuffers(uint32_t startSlot, uint32_t numBuffers, Buffer* const* buffers) = 0;
  virtual void CSSetConstantBuffers(uint32_t startSlot, uint32_t numBuffers, Buffer* const* buffers) = 0;

  virtual void VSSetSamplers(uint32_t startSlot, uint32_t numSamplers, SamplerState* const* samplers) = 0;
  virtual void GSSetSamplers(uint32_t startSlot, uint32_t numSamplers, SamplerState* const* samplers) = 0;
  virtual void PSSetSamplers(uint32_t startSlot, uint32_t numSamplers, SamplerState* const* samplers) = 0;
  virtual void CSSetSamplers(uint32_t startSlot, uint32_t numSamplers, SamplerState* const* samplers) = 0;

  // initialCounts: per view, the hidden counter value to start from, or kKeepUavCounter
  // (0xFFFFFFFF) to keep the current one; null keeps all.
  virtual void CSSetUnorderedAccessViews(uint32_t startSlot, uint32_t numViews,
                                         UnorderedAccessView* const* views,
                                         const uint32_t* initialCounts) = 0;

  // --- rasterizer ---
  virtual void RSSetState(RasterizerState* state) = 0;  // null: solid, cull back, depth clip on
  virtual void RSSetViewports(uint32_t numViewports, const Viewport* viewports) = 0;

  // --- output merger ---
  // Unbinds the pixel-stage unordered-access views as well.
  virtual void OMSetRenderTargets(uint32_t numViews, RenderTargetView* const* views,
                                  DepthStencilView* depthView) = 0;
  // Render targets in slots [0, numViews); pixel-stage unordered-access views in output slots
  // [uavStartSlot, uavStartSlot + numUavs) (uavStartSlot >= numViews), which the pixel shader
  // sees as registers u<slot>. With no render target and no depth view the draw covers the
  // viewport's size.
  virtual void OMSetRenderTargetsAndUnorderedAccessViews(uint32_t numViews, RenderTargetView* const* views,
                                                         DepthStencilView* depthView, uint32_t uavStartSlot,
                                                         uint32_t numUavs, UnorderedAccessView* const* uavs,
                                                         const uint32_t* initialCounts) = 0;
  // blendFactor null: (1, 1, 1, 1). state null: blending off, all channels written.
  virtual void OMSetBlendState(BlendState* state, const float blendFactor[4], uint32_t sampleMask) = 0;
  // state null: depth test on with LESS and writes, stencil off.
  virtual void OMSetDepthStencilState(DepthStencilState* state, uint32_t stencilRef) = 0;

  // --- clears ---
  virtual void ClearRenderTargetView(RenderTargetView* view, const float color[4]) = 0;
  virtual void ClearDepthStencilView(DepthStencilView* view, uint32_t clearFlags, float depth,
                                     uint8_t stencil) = 0;
  // Each element receives values[0..n) of its n components (bits as given, no conversion).
  virtual void ClearUnorderedAccessViewUint(UnorderedAccessView* view, const uint32_t values[4]) = 0;

  // --- draw and dispatch ---
  virtual void Draw(uint32_t vertexCount, uint32_t startVertex) = 0;
  virtual void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) = 0;
  virtual void DrawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                    uint32_t startIndex, int32_t baseVertex, uint32_t startInstance) = 0;
  virtual void Dispatch(uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ) = 0;

  // --- resource access ---
  // Dynamic resources: D3D11_MAP_WRITE_DISCARD (new contents, written whole). Staging
  // resources: D3D11_MAP_READ / WRITE / READ_WRITE. subresource = mip + array slice x mips.
  // flags must be 0. On failure mapped->pData is null.
  virtual HRESULT Map(Resource* resource, uint32_t subresource, MapType mapType, uint32_t flags,
                      MappedSubresource* mapped) = 0;
  virtual void Unmap(Resource* resource, uint32_t subresource) = 0;
  // Copies srcData into the box of a default-usage resource (box null: the whole subresource).
  // Pitches apply to textures; buffers pass 0.
  virtual void UpdateSubresource(Resource* dst, uint32_t dstSubresource, const Box* dstBox,
                                 const void* srcData, uint32_t srcRowPitch, uint32_t srcDepthPitch) = 0;
  // Whole-resource copy between resources of the same kind, size and format (readback through
  // a staging resource).
  virtual void CopyResource(Resource* dst, Resource* src) = 0;

  // --- queries ---
  // Begin only for D3D11_QUERY_TIMESTAMP_DISJOINT; End for both kinds.
  virtual void Begin(Query* query) = 0;
  virtual void End(Query* query) = 0;
  // S_OK with the result copied to data (dataSize must be the result's size, or data null to
  // poll), S_FALSE while the result is not yet available, a failing HRESULT on misuse.
  virtual HRESULT GetData(Query* query, void* data, uint32_t dataSize, uint32_t flags) = 0;

  // --- state getters (each returned object carries a new reference, null for an empty slot) ---
  virtual void IAGetInputLayout(InputLayout** layout) = 0;
  virtual void IAGetPrimitiveTopology(PrimitiveTopology* topology) = 0;
  virtual void IAGetVertexBuffers(uint32_t startSlot, uint32_t numBuffers, Buffer** buffers,
                                  uint32_t* strides, uint32_t* offsets) = 0;
  // classInstances may be null; numClassInstances (if given) receives 0.
  virtual void VSGetShader(VertexShader** shader, ClassInstance** classInstances,
                           uint32_t* numClassInstances) = 0;
  virtual void GSGetShader(GeometryShader** shader, ClassInstance** classInstances,
                           uint32_t* numClassInstances) = 0;
  virtual void PSGetShader(PixelShader** shader, ClassInstance** classInstances,
                           uint32_t* numClassInstances) = 0;
  virtual void PSGetShaderResources(uint32_t startSlot, uint32_t numViews, ShaderResourceView** views) = 0;
  virtual void PSGetSamplers(uint32_t startSlot, uint32_t numSamplers, SamplerState** samplers) = 0;
  virtual void RSGetState(RasterizerState** state) = 0;
  // blendFactor and sampleMask may be null.
  virtual void OMGetBlendState(BlendState** state, float blendFactor[4], uint32_t* sampleMask) = 0;
  virtual void OMGetDepthStencilState(DepthStencilState** state, uint32_t* stencilRef) = 0;
  // views (numViews entries) and depthView may each be null.
  virtual void OMGetRenderTargets(uint32_t numViews, RenderTargetView** views,
                                  DepthStencilView** depthView) = 0;

  // Unbinds everything and returns every state to its default.
  virtual void ClearState() = 0;
};

// --- SwapChain ---

class SwapChain : public Object {
 public:
  // Buffer 0 is the back buffer (DXGI_FORMAT_R8G8B8A8_UNORM, bind flags render target); adds
  // a reference. Other indices fail.
  virtual HRESULT GetBuffer(uint32_t index, Texture2D** buffer) = 0;
  // Shows the back buffer (windowed: in the window; offscreen: no effect beyond finishing the
  // frame). syncInterval 0: no wait for vertical sync.
  virtual HRESULT Present(uint32_t syncInterval, uint32_t flags) = 0;
  // The description with the actual buffer size filled in.
  virtual HRESULT GetDesc(SwapChainDesc* desc) = 0;
  // Turns off the system's own handling of the keys named by flags (DXGI_MWA_*) for the
  // window: with DXGI_MWA_NO_ALT_ENTER, Alt+Enter no longer switches the swap chain to full
  // screen. DXGI's IDXGIFactory::MakeWindowAssociation on the factory that made the swap chain.
  // Backends whose windows have no such keys (GL, offscreen) keep this default: nothing to do.
  virtual HRESULT MakeWindowAssociation(WindowHandle window, uint32_t flags) {
    (void)window;
    (void)flags;
    return S_OK;
  }
};

// --- factory ---

// Creates the device, its immediate context and a swap chain for swapChainDesc in one call.
// Defined by the backend library linked into the program.
//   adapter: null (default adapter). driverType: D3D_DRIVER_TYPE_HARDWARE. software: null.
//   flags: 0. featureLevels/numFeatureLevels: null/0 (the backend's level). sdkVersion:
//   D3D11_SDK_VERSION. swapChainDesc: see SwapChainDesc (null window = headless offscreen).
// Every out-parameter may be null; the others are still filled. On failure all are null.
HRESULT CreateDeviceAndSwapChain(Adapter* adapter, DriverType driverType, void* software, uint32_t flags,
                                 const FeatureLevel* featureLevels, uint32_t numFeatureLevels,
                                 uint32_t sdkVersion, const SwapChainDesc* swapChainDesc,
                                 SwapChain** swapChain, Device** device, FeatureLevel* achievedLevel,
                                 Context** context);

// --- aliases under the program's documented names ---

using ID3D11Device = Device;
using ID3D11DeviceContext = Context;
using IDXGISwapChain = SwapChain;
using ID3D11Resource = Resource;
using ID3D11Buffer = Buffer;
using ID3D11Texture2D = Texture2D;
using ID3D11ShaderResourceView = ShaderResourceView;
using ID3D11RenderTargetView = RenderTargetView;
using ID3D11DepthStencilView = DepthStencilView;
using ID3D11UnorderedAccessView = UnorderedAccessView;
using ID3D11VertexShader = VertexShader;
using ID3D11PixelShader = PixelShader;
using ID3D11GeometryShader = GeometryShader;
using ID3D11ComputeShader = ComputeShader;
using ID3D11InputLayout = InputLayout;
using ID3D11RasterizerState = RasterizerState;
using ID3D11BlendState = BlendState;
using ID3D11DepthStencilState = DepthStencilState;
using ID3D11SamplerState = SamplerState;
using ID3D11Query = Query;
using ID3DBlob = IBlob;
using DXGI_FORMAT = Format;
using D3D11_BUFFER_DESC = BufferDesc;
using D3D11_INPUT_ELEMENT_DESC = InputElementDesc;

inline HRESULT D3D11CreateDeviceAndSwapChain(Adapter* adapter, DriverType driverType, void* software,
                                             uint32_t flags, const FeatureLevel* featureLevels,
                                             uint32_t numFeatureLevels, uint32_t sdkVersion,
                                             const SwapChainDesc* swapChainDesc, SwapChain** swapChain,
                                             Device** device, FeatureLevel* achievedLevel,
                                             Context** context) {
  return CreateDeviceAndSwapChain(adapter, driverType, software, flags, featureLevels, numFeatureLevels,
                                  sdkVersion, swapChainDesc, swapChain, device, achievedLevel, context);
}

}  // namespace gfx
