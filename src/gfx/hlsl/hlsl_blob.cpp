/*
 * Turns a ShaderCode into one flat byte string and back. The writer appends fields through two
 * small helpers, and the parser pulls them in the same order through a bounds-checked cursor, so a
 * change to one side's field order or widths must be mirrored in the other. Parsing stops at the
 * first field that does not fit and hands over a result only when the whole input has been
 * consumed.
 */
#include "gfx/hlsl/hlsl_blob.h"

#include <cstring>

namespace gfx::gl {
namespace {

constexpr uint32_t kMagic = 0x48535850u;  // "PXSH"
// The parser accepts exactly this value, so a layout change needs a new number to keep old blobs
// from being misread.
constexpr uint32_t kVersion = 2;

void PutU32(std::string* out, uint32_t v) {
  // Shifting fixes the byte order whatever the host's is: kMagic goes out as 50 58 53 48, which
  // reads "PXSH".
  char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
  out->append(b, 4);
}

void PutString(std::string* out, const std::string& s) {
  PutU32(out, static_cast<uint32_t>(s.size()));
  out->append(s);
}

class Reader {
 public:
  Reader(const void* data, size_t size) : p_(static_cast<const unsigned char*>(data)), left_(size) {}
  bool U32(uint32_t* v) {
    if (left_ < 4) return false;
    *v = uint32_t(p_[0]) | (uint32_t(p_[1]) << 8) | (uint32_t(p_[2]) << 16) | (uint32_t(p_[3]) << 24);
    p_ += 4;
    left_ -= 4;
    return true;
  }
  bool String(std::string* s) {
    uint32_t n = 0;
    // U32 has already taken the length's four bytes off left_, so n is compared with what really
    // follows.
    if (!U32(&n) || n > left_) return false;
    s->assign(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    left_ -= n;
    return true;
  }
  // A count of records that each take at least minBytes.
  bool Count(uint32_t* n, size_t minBytes) { return U32(n) && *n <= left_ / minBytes; }
  bool AtEnd() const { return left_ == 0; }

 private:
  const unsigned char* p_;
  size_t left_;
};

}  // namespace

std::string SerializeShaderCode(const ShaderCode& code) {
  std::string out;
  PutU32(&out, kMagic);
  PutU32(&out, kVersion);
  PutU32(&out, static_cast<uint32_t>(code.stage));
  PutString(&out, code.glsl);
  PutU32(&out, static_cast<uint32_t>(code.bindings.size()));
  for (const Binding& b : code.bindings) {
    PutU32(&out, static_cast<uint32_t>(b.kind));
    PutU32(&out, b.glBinding);
    PutU32(&out, b.reg);
    PutU32(&out, b.samplerReg);
    PutU32(&out, b.count);
    PutU32(&out, b.glSize);
    PutU32(&out, static_cast<uint32_t>(b.repack.size()));
    for (const RepackRange& r : b.repack) {
      PutU32(&out, r.src);
      PutU32(&out, r.dst);
      PutU32(&out, r.size);
    }
  }
  PutU32(&out, static_cast<uint32_t>(code.reflected.size()));
  for (const Reflected& r : code.reflected) {
    PutString(&out, r.name);
    PutU32(&out, r.type);
    PutU32(&out, r.bindPoint);
    PutU32(&out, r.bindCount);
  }
  PutU32(&out, static_cast<uint32_t>(code.vertexInputs.size()));
  for (const VertexInput& v : code.vertexInputs) {
    PutString(&out, v.semantic);
    PutU32(&out, v.semanticIndex);
    PutU32(&out, v.location);
  }
  return out;
}

bool ParseShaderCode(const void* data, size_t size, ShaderCode* out) {
  if (!data || !out) return false;
  Reader r(data, size);
  uint32_t magic = 0, version = 0, stage = 0, n = 0;
  if (!r.U32(&magic) || magic != kMagic || !r.U32(&version) || version != kVersion || !r.U32(&stage) ||
      stage > static_cast<uint32_t>(ShaderStage::Compute))
    return false;
  // Filled locally so that *out stays untouched on every failure.
  ShaderCode code;
  code.stage = static_cast<ShaderStage>(stage);
  // 28 is a binding's seven u32 fields with no repack ranges.
  if (!r.String(&code.glsl) || !r.Count(&n, 28)) return false;
  code.bindings.resize(n);
  for (Binding& b : code.bindings) {
    uint32_t kind = 0, ranges = 0;
    if (!r.U32(&kind) || kind > static_cast<uint32_t>(BindingKind::Counter) || !r.U32(&b.glBinding) ||
        !r.U32(&b.reg) || !r.U32(&b.samplerReg) || !r.U32(&b.count) || !r.U32(&b.glSize) ||
        !r.Count(&ranges, 12))
      return false;
    // Limits far above what any stage binds keep a damaged blob from driving long loops.
    if (b.count == 0 || b.count > 128 || b.reg > 128 || b.glBinding > 4096 || b.glSize > 65536) return false;
    b.kind = static_cast<BindingKind>(kind);
    b.repack.resize(ranges);
    for (RepackRange& x : b.repack) {
      if (!r.U32(&x.src) || !r.U32(&x.dst) || !r.U32(&x.size)) return false;
    }
  }
  // 16 is an empty name's length word plus three u32 fields.
  if (!r.Count(&n, 16)) return false;
  code.reflected.resize(n);
  for (Reflected& x : code.reflected) {
    if (!r.String(&x.name) || !r.U32(&x.type) || !r.U32(&x.bindPoint) || !r.U32(&x.bindCount)) return false;
  }
  if (!r.Count(&n, 12)) return false;
  code.vertexInputs.resize(n);
  for (VertexInput& v : code.vertexInputs) {
    if (!r.String(&v.semantic) || !r.U32(&v.semanticIndex) || !r.U32(&v.location)) return false;
  }
  // Leftover bytes mean the counts and the size disagree, so the blob is refused.
  if (!r.AtEnd()) return false;
  *out = std::move(code);
  return true;
}

}  // namespace gfx::gl
