// The HLSL compiler: glslang's HLSL front end to SPIR-V, then SPIRV-Cross to GLSL 4.50, with the
// register-to-binding map and the reflection the rest of the program relies on.
//
// --- sections ---
//   messages        glslang's log lines turned into "file(line): error: text"
//   includes        the caller's include handler behind glslang's includer
//   declarations    a scan of the source for the declared kind of every resource
//   SPIR-V helpers  which storage images are read; variables and their registers
//   translation     SPIRV-Cross: bindings, combined samplers, stage interface locations
//   entry points    CompileFromFile, Compile
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <spirv_cross/spirv_glsl.hpp>
#include <string>
#include <vector>

#include "gfx/hlsl.h"
#include "gfx/hlsl/hlsl_blob.h"
#include "gfx/hlsl/hlsl_compiler_process.h"
#include "platform/platform.h"

namespace gfx {
namespace {

using gl::Binding;
using gl::BindingKind;
using gl::Reflected;
using gl::ShaderCode;
using gl::ShaderStage;

// --- messages ---

// "ERROR: name:12: 'x' : undeclared identifier" becomes "name(12): error: 'x' : undeclared
// identifier"; lines without a location are kept with the severity in lower case.
std::string FormatLog(const std::string& log) {
  std::string out;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t end = log.find('\n', pos);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (line.empty()) continue;
    std::string severity;
    for (const char* s : {"ERROR: ", "WARNING: ", "NOTE: "}) {
      if (line.rfind(s, 0) == 0) {
        severity = std::string(s, std::strlen(s) - 2);
        line = line.substr(std::strlen(s));
        break;
      }
    }
    for (char& c : severity) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Location: "<name>:<line>: " where name may itself contain ':' (a drive letter).
    size_t colonSpace = line.find(": ");
    bool located = false;
    while (colonSpace != std::string::npos) {
      size_t lineColon = line.rfind(':', colonSpace - 1);
      if (lineColon != std::string::npos && lineColon + 1 < colonSpace &&
          std::all_of(line.begin() + lineColon + 1, line.begin() + colonSpace,
                      [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        out += line.substr(0, lineColon) + "(" + line.substr(lineColon + 1, colonSpace - lineColon - 1) +
               "): " + (severity.empty() ? "error" : severity) + ": " + line.substr(colonSpace + 2) + "\n";
        located = true;
        break;
      }
      colonSpace = line.find(": ", colonSpace + 2);
    }
    if (located) continue;
    // glslang's closing summary ("1 compilation errors.  No code generated.") adds nothing.
    if (line.find("compilation errors") != std::string::npos) continue;
    out += (severity.empty() ? "" : severity + ": ") + line + "\n";
  }
  return out;
}

HRESULT MakeTextBlob(const std::string& text, IBlob** blob) {
  *blob = nullptr;
  HRESULT hr = CreateBlob(text.size() + 1, blob);
  if (Failed(hr) || !*blob) return hr;
  std::memcpy((*blob)->GetBufferPointer(), text.c_str(), text.size() + 1);
  return S_OK;
}

// --- includes ---

// Deepest #include nesting accepted. An include cycle that sits above its include guard
// would otherwise nest without end, growing memory until the process dies.
constexpr size_t kMaxIncludeDepth = 32;
// Most #include lines one compile follows. Files that include each other more than once nest
// within the depth limit but branch at every level, so their includes grow exponentially.
constexpr size_t kMaxIncludes = 256;

// Every name is asked of the caller's handler once per compile; glslang may include a file
// several times and gets the same copy. An include nested deeper than kMaxIncludeDepth is
// refused with an error naming the file and the chain of includes that led to it, and so is
// every include after the first kMaxIncludes of one compile.
class CIncluder final : public glslang::TShader::Includer {
 public:
  CIncluder(IInclude* include, std::string sourceName)
      : include_(include), sourceName_(std::move(sourceName)) {}

  IncludeResult* includeSystem(const char* name, const char* includer, size_t depth) override {
    return Resolve(name, includer, depth, IncludeType::System);
  }
  IncludeResult* includeLocal(const char* name, const char* includer, size_t depth) override {
    return Resolve(name, includer, depth, IncludeType::Local);
  }
  void releaseInclude(IncludeResult* result) override {
    // glslang releases an include when its text is done (or at once when it is empty or
    // refused); only accepted ones were pushed.
    if (result && !result->headerName.empty() && !open_.empty()) open_.pop_back();
    delete result;
  }

  // Texts of every file included so far, for the declaration scan.
  const std::map<std::string, std::string>& Texts() const { return texts_; }

 private:
  IncludeResult* Resolve(const char* name, const char*, size_t depth, IncludeType type) {
    if (depth > kMaxIncludeDepth || open_.size() >= kMaxIncludeDepth) {
      std::string chain = sourceName_;
      for (const std::string& file : open_) chain += " -> " + file;
      chain += " -> " + std::string(name);
      refusals_.push_back("#include nested deeper than " + std::to_string(kMaxIncludeDepth) +
                          " files (an include cycle?): " + chain);
      const std::string& message = refusals_.back();
      return new IncludeResult("", message.data(), message.size(), nullptr);
    }
    if (++followed_ > kMaxIncludes) {
      refusals_.push_back(
          "more than " + std::to_string(kMaxIncludes) +
          " #include lines followed in one compile (files that include each other?): " + std::string(name));
      const std::string& message = refusals_.back();
      return new IncludeResult("", message.data(), message.size(), nullptr);
    }
    auto it = texts_.find(name);
    if (it == texts_.end()) {
      if (!include_ || failed_.count(name)) return nullptr;
      const void* data = nullptr;
      uint32_t bytes = 0;
      if (include_->Open(type, name, nullptr, &data, &bytes) != S_OK || (bytes && !data)) {
        failed_.insert(name);
        return nullptr;
      }
      std::string text(static_cast<const char*>(data), bytes);
      include_->Close(data);
      it = texts_.emplace(name, std::move(text)).first;
    }
    open_.push_back(it->first);
    return new IncludeResult(it->first, it->second.data(), it->second.size(), nullptr);
  }

  IInclude* include_;
  std::string sourceName_;
  std::map<std::string, std::string> texts_;
  std::set<std::string> failed_;
  std::vector<std::string> open_;     // the includes being read, outermost first
  size_t followed_ = 0;               // includes followed so far in this compile
  std::deque<std::string> refusals_;  // messages of refused includes (glslang keeps pointers)
};

// --- declarations ---

enum class DeclKind {
  Unknown,
  Texture,
  StructuredSrv,
  ByteAddressSrv,
  TBuffer,
  TypedUav,
  StructuredUav,
  ByteAddressUav,
  AppendUav,
  ConsumeUav,
};

DeclKind KindOfKeyword(const std::string& word) {
  if (word == "StructuredBuffer") return DeclKind::StructuredSrv;
  if (word == "ByteAddressBuffer") return DeclKind::ByteAddressSrv;
  if (word == "RWStructuredBuffer" || word == "RasterizerOrderedStructuredBuffer")
    return DeclKind::StructuredUav;
  if (word == "RWByteAddressBuffer") return DeclKind::ByteAddressUav;
  if (word == "AppendStructuredBuffer") return DeclKind::AppendUav;
  if (word == "ConsumeStructuredBuffer") return DeclKind::ConsumeUav;
  if (word == "tbuffer") return DeclKind::TBuffer;
  if (word.rfind("RWTexture", 0) == 0 || word == "RWBuffer") return DeclKind::TypedUav;
  if (word.rfind("Texture", 0) == 0 || word == "Buffer") return DeclKind::Texture;
  return DeclKind::Unknown;
}

// Finds "<keyword> [<...>] name" in the text, skipping comments, strings and preprocessor lines.
void ScanDeclarations(const std::string& text, std::map<std::string, DeclKind>* kinds) {
  std::vector<std::string> tokens;
  size_t i = 0;
  const size_t n = text.size();
  bool lineStart = true;
  while (i < n) {
    char c = text[i];
    if (c == '\n') {
      lineStart = true;
      ++i;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == '#' && lineStart) {
      while (i < n && text[i] != '\n') {
        if (text[i] == '\\' && i + 1 < n && text[i + 1] == '\n') ++i;
        ++i;
      }
      continue;
    }
    lineStart = false;
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      while (i < n && text[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? n : end + 2;
      continue;
    }
    if (c == '"') {
      ++i;
      while (i < n && text[i] != '"' && text[i] != '\n') i += text[i] == '\\' ? 2 : 1;
      ++i;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t start = i;
      while (i < n && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) ++i;
      tokens.push_back(text.substr(start, i - start));
      continue;
    }
    tokens.push_back(std::string(1, c));
    ++i;
  }
  for (size_t t = 0; t < tokens.size(); ++t) {
    DeclKind kind = KindOfKeyword(tokens[t]);
    if (kind == DeclKind::Unknown) continue;
    size_t k = t + 1;
    if (k < tokens.size() && tokens[k] == "<") {
      int depth = 0;
      for (; k < tokens.size(); ++k) {
        if (tokens[k] == "<") ++depth;
        if (tokens[k] == ">" && --depth == 0) break;
      }
      ++k;
    }
    if (k < tokens.size() && (std::isalpha(static_cast<unsigned char>(tokens[k][0])) || tokens[k][0] == '_'))
      (*kinds)[tokens[k]] = kind;
  }
}

// --- SPIR-V helpers ---

// Storage image types none of whose variables is ever read (loads or atomics). Such images are
// written through a format-less, write-only image so any view format works.
std::set<uint32_t> WriteOnlyImageVariables(std::vector<uint32_t>* words) {
  std::map<uint32_t, size_t> imageFormatWord;  // storage image type id -> index of its format word
  std::map<uint32_t, uint32_t> pointee;        // pointer or array type -> element type
  std::map<uint32_t, uint32_t> varType;        // variable -> its pointer type
  std::map<uint32_t, uint32_t> origin;         // loaded value or access chain -> variable
  std::set<uint32_t> readVars;
  std::vector<uint32_t>& w = *words;
  for (size_t i = 5; i < w.size();) {
    const uint32_t op = w[i] & 0xFFFF, count = w[i] >> 16;
    if (count == 0 || i + count > w.size()) break;
    switch (op) {
      case 25:  // OpTypeImage
        if (count >= 9 && w[i + 7] == 2) imageFormatWord[w[i + 1]] = i + 8;
        break;
      case 28:  // OpTypeArray
      case 29:  // OpTypeRuntimeArray
        pointee[w[i + 1]] = w[i + 2];
        break;
      case 32:  // OpTypePointer
        pointee[w[i + 1]] = w[i + 3];
        break;
      case 59:  // OpVariable
        varType[w[i + 2]] = w[i + 1];
        origin[w[i + 2]] = w[i + 2];
        break;
      case 61:  // OpLoad
      case 65:  // OpAccessChain
      case 66:  // OpInBoundsAccessChain
        if (auto it = origin.find(w[i + 3]); it != origin.end()) origin[w[i + 2]] = it->second;
        break;
      case 60:  // OpImageTexelPointer
      case 98:  // OpImageRead
        if (auto it = origin.find(w[i + 3]); it != origin.end()) readVars.insert(it->second);
        break;
      default:
        break;
    }
    i += count;
  }
  auto imageTypeOf = [&](uint32_t type) {
    for (int guard = 0; guard < 8; ++guard) {
      if (imageFormatWord.count(type)) return type;
      auto it = pointee.find(type);
      if (it == pointee.end()) return 0u;
      type = it->second;
    }
    return 0u;
  };
  std::map<uint32_t, std::vector<uint32_t>> varsOfImage;
  std::set<uint32_t> readImages;
  for (const auto& [var, type] : varType) {
    const uint32_t image = imageTypeOf(type);
    if (!image) continue;
    varsOfImage[image].push_back(var);
    if (readVars.count(var)) readImages.insert(image);
  }
  std::set<uint32_t> writeOnly;
  for (const auto& [image, vars] : varsOfImage) {
    if (readImages.count(image)) continue;
    w[imageFormatWord[image]] = 0;  // ImageFormatUnknown
    writeOnly.insert(vars.begin(), vars.end());
  }
  return writeOnly;
}

// Registers of every resource variable by name, from SPIR-V that still holds the variables the
// optimiser removes (a UAV used only through its counter).
std::map<std::string, uint32_t> RegistersByName(const std::vector<uint32_t>& words) {
  std::map<std::string, uint32_t> out;
  spirv_cross::Compiler compiler(words);
  const spirv_cross::ShaderResources res = compiler.get_shader_resources();
  for (const auto* list : {&res.storage_buffers, &res.storage_images, &res.separate_images,
                           &res.separate_samplers, &res.uniform_buffers}) {
    for (const spirv_cross::Resource& r : *list) {
      if (compiler.has_decoration(r.id, spv::DecorationBinding))
        out.emplace(compiler.get_name(r.id), compiler.get_decoration(r.id, spv::DecorationBinding));
    }
  }
  return out;
}

// --- translation ---

struct Profile {
  ShaderStage stage;
  EShLanguage language;
};

bool ParseProfile(const char* target, Profile* out) {
  static const struct {
    const char* name;
    Profile profile;
  } kProfiles[] = {
      {"vs_4_0", {ShaderStage::Vertex, EShLangVertex}},
      {"vs_5_0", {ShaderStage::Vertex, EShLangVertex}},
      {"ps_4_0", {ShaderStage::Pixel, EShLangFragment}},
      {"ps_5_0", {ShaderStage::Pixel, EShLangFragment}},
      {"gs_4_0", {ShaderStage::Geometry, EShLangGeometry}},
      {"gs_5_0", {ShaderStage::Geometry, EShLangGeometry}},
      {"cs_5_0", {ShaderStage::Compute, EShLangCompute}},
  };
  if (!target) return false;
  for (const auto& p : kProfiles) {
    if (std::strcmp(p.name, target) == 0) {
      *out = p.profile;
      return true;
    }
  }
  return false;
}

void SplitSemantic(const std::string& semantic, std::string* name, uint32_t* index) {
  size_t end = semantic.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(semantic[end - 1]))) --end;
  *name = semantic.substr(0, end);
  for (char& c : *name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  *index = end < semantic.size() ? static_cast<uint32_t>(std::stoul(semantic.substr(end))) : 0;
}

// Location of a value passed between stages, from its semantic, so that a vertex output and a
// pixel input with the same semantic meet whatever their order in either shader.
uint32_t InterfaceLocation(const std::string& semantic) {
  std::string name;
  uint32_t index = 0;
  SplitSemantic(semantic, &name, &index);
  if (name == "TEXCOORD" && index < 16) return index;
  if (name == "COLOR" && index < 4) return 16 + index;
  if (name == "NORMAL" && index < 2) return 20 + index;
  if (name == "TANGENT" && index == 0) return 22;
  if (name == "BINORMAL" && index == 0) return 23;
  if (name == "POSITION" && index < 4) return 24 + index;
  uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return 28 + (h + index) % 4;
}

uint32_t ArraySize(const spirv_cross::Compiler& compiler, uint32_t typeId) {
  const spirv_cross::SPIRType& type = compiler.get_type(typeId);
  if (type.array.empty() || !type.array_size_literal[0] || type.array[0] == 0) return 1;
  return type.array[0];
}

struct ReflectEntry {
  int group;  // 0 samplers, 1 shader resources, 2 unordered access, 3 constant buffers
  Reflected r;
};

void AddReflected(std::vector<ReflectEntry>* list, int group, const std::string& name, uint32_t type,
                  uint32_t reg, uint32_t count) {
  for (ReflectEntry& e : *list) {
    if (e.group == group && e.r.name == name) {
      // A counter seen before its buffer (or after) upgrades the entry.
      if (type == D3D_SIT_UAV_RWSTRUCTURED_WITH_COUNTER && e.r.type == D3D_SIT_UAV_RWSTRUCTURED)
        e.r.type = type;
      return;
    }
  }
  list->push_back({group, {name, type, reg, count}});
}

Binding MakeBinding(BindingKind kind, uint32_t glBinding, uint32_t reg, uint32_t samplerReg, uint32_t count) {
  Binding b;
  b.kind = kind;
  b.glBinding = glBinding;
  b.reg = reg;
  b.samplerReg = samplerReg;
  b.count = count;
  return b;
}

// std140 alignment and size of a member type, the way GL lays out a uniform block.
void Std140(const spirv_cross::Compiler& c, const spirv_cross::SPIRType& type, uint32_t* align,
            uint32_t* size) {
  auto round16 = [](uint32_t v) { return (v + 15u) & ~15u; };
  uint32_t a = 4, s = 4;
  if (type.basetype == spirv_cross::SPIRType::Struct) {
    a = 16;
    s = round16(static_cast<uint32_t>(c.get_declared_struct_size(type)));
  } else if (type.columns > 1) {
    a = 16;
    s = 16 * std::max(type.columns, type.vecsize);  // columns or rows of 16 bytes
  } else {
    const uint32_t bytes = type.width / 8 * type.vecsize;
    a = type.vecsize == 1 ? type.width / 8 : type.vecsize == 2 ? 2 * type.width / 8 : 4 * type.width / 8;
    s = bytes;
  }
  if (!type.array.empty()) {
    uint32_t n = 1;
    for (size_t i = 0; i < type.array.size(); ++i)
      n *= type.array_size_literal[i] ? std::max(1u, type.array[i]) : 1u;
    a = 16;
    s = round16(s) * n;
  }
  *align = a;
  *size = s;
}

// Size in bytes a member type takes under the platform's cbuffer packing: arrays, matrices and
// structs start on a 16-byte register, their last register holds only what it needs.
uint32_t PackedSize(const spirv_cross::Compiler& c, const spirv_cross::SPIRType& type, bool rowMajor) {
  uint32_t size = 0;
  if (type.basetype == spirv_cross::SPIRType::Struct) {
    size = static_cast<uint32_t>(c.get_declared_struct_size(type));
  } else if (type.columns > 1) {
    // The register-sized vectors are the columns, or the rows of a row-major matrix.
    const uint32_t registers = rowMajor ? type.vecsize : type.columns;
    const uint32_t perRegister = (rowMajor ? type.columns : type.vecsize) * (type.width / 8);
    size = (registers - 1) * 16 + perRegister;
  } else {
    size = type.width / 8 * type.vecsize;
  }
  for (size_t i = type.array.size(); i-- > 0;) {
    const uint32_t n = type.array_size_literal[i] ? std::max(1u, type.array[i]) : 1u;
    size = (n - 1) * ((size + 15u) & ~15u) + size;
  }
  return size;
}

// Lays the top-level members of a cbuffer out by std140 for GL and returns the byte moves from
// the platform's packing, which the CPU side writes (empty when the two agree). glSize receives
// the GL block's size.
std::vector<gl::RepackRange> RelayoutStd140(spirv_cross::Compiler& c, uint32_t blockType, uint32_t* glSize) {
  const spirv_cross::SPIRType type = c.get_type(blockType);
  const uint32_t n = static_cast<uint32_t>(type.member_types.size());
  std::vector<gl::RepackRange> ranges(n);
  uint32_t packedEnd = 0, glEnd = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const spirv_cross::SPIRType& member = c.get_type(type.member_types[i]);
    const bool aggregate =
        !member.array.empty() || member.columns > 1 || member.basetype == spirv_cross::SPIRType::Struct;
    const uint32_t size =
        PackedSize(c, member, c.has_member_decoration(blockType, i, spv::DecorationRowMajor));
    uint32_t offset = packedEnd;
    if (aggregate || (offset % 16) + size > 16) offset = (offset + 15u) & ~15u;
    packedEnd = offset + size;
    uint32_t align = 4, glMemberSize = 4;
    Std140(c, member, &align, &glMemberSize);
    const uint32_t glOffset = (glEnd + align - 1) / align * align;
    glEnd = glOffset + glMemberSize;
    ranges[i] = {offset, glOffset, size};
  }
  *glSize = std::max(16u, (glEnd + 15u) & ~15u);
  bool moved = false;
  for (uint32_t i = 0; i < n; ++i) {
    moved |= ranges[i].src != ranges[i].dst;
    c.set_member_decoration(blockType, i, spv::DecorationOffset, ranges[i].dst);
  }
  if (!moved) return {};
  return ranges;
}

// Translates optimised SPIR-V to GLSL and fills code (bindings, reflection, vertex inputs).
bool Translate(std::vector<uint32_t> spirv, const std::map<std::string, uint32_t>& allRegisters,
               const std::map<std::string, DeclKind>& kinds, const std::string& sourceName, ShaderCode* code,
               std::string* messages) {
  const ShaderStage stage = code->stage;
  const uint32_t stageIndex = gl::StageIndex(stage);
  const std::set<uint32_t> writeOnlyImages = WriteOnlyImageVariables(&spirv);
  try {
    spirv_cross::CompilerGLSL glsl(std::move(spirv));
    spirv_cross::CompilerGLSL::Options options = glsl.get_common_options();
    options.version = 450;
    options.es = false;
    options.vulkan_semantics = false;
    options.separate_shader_objects = true;
    options.enable_420pack_extension = true;
    options.vertex.support_nonzero_base_instance = false;
    glsl.set_common_options(options);

    const auto active = glsl.get_active_interface_variables();
    glsl.set_enabled_interface_variables(active);
    const spirv_cross::ShaderResources res = glsl.get_shader_resources(active);
    for (uint32_t var : writeOnlyImages) glsl.set_decoration(var, spv::DecorationNonReadable);

    auto reg = [&](spirv_cross::ID id) { return glsl.get_decoration(id, spv::DecorationBinding); };
    auto kindOf = [&](const std::string& name) {
      auto it = kinds.find(name);
      return it == kinds.end() ? DeclKind::Unknown : it->second;
    };
    std::vector<ReflectEntry> reflected;
    bool ok = true;
    auto fail = [&](const std::string& what) {
      *messages += sourceName + ": error: " + what + "\n";
      ok = false;
    };

    // Constant buffers: uniform blocks at b<reg>.
    for (const spirv_cross::Resource& r : res.uniform_buffers) {
      const uint32_t b = reg(r.id);
      std::string name = glsl.get_name(r.base_type_id);
      if (name.empty()) name = r.name;
      if (b >= gl::kUniformBlocksPerStage) fail("constant buffer '" + name + "' uses a register above b13");
      glsl.set_decoration(r.id, spv::DecorationBinding, stageIndex * gl::kUniformBlocksPerStage + b);
      Binding binding = MakeBinding(BindingKind::UniformBlock, stageIndex * gl::kUniformBlocksPerStage + b, b,
                                    gl::kNoSampler, 1);
      binding.repack = RelayoutStd140(glsl, r.base_type_id, &binding.glSize);
      code->bindings.push_back(binding);
      AddReflected(&reflected, 3, name, D3D_SIT_CBUFFER, b, 1);
    }

    // Structured and byte-address buffers and hidden counters: shader storage blocks.
    uint32_t nextStorage = 0;
    for (const spirv_cross::Resource& r : res.storage_buffers) {
      std::string name = glsl.get_name(r.id);
      if (name.empty()) name = glsl.get_name(r.base_type_id);
      const uint32_t glBinding = stageIndex * gl::kStorageBindingsPerStage + nextStorage;
      const uint32_t count = ArraySize(glsl, r.type_id);
      nextStorage += count;
      if (nextStorage > gl::kStorageBindingsPerStage) fail("too many buffers in one shader");
      const uint32_t b = reg(r.id);
      glsl.set_decoration(r.id, spv::DecorationBinding, glBinding);
      const std::string suffix = "@count";
      if (name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        const std::string owner = name.substr(0, name.size() - suffix.size());
        auto it = allRegisters.find(owner);
        if (it == allRegisters.end()) {
          fail("cannot find the buffer of counter '" + name + "'");
          continue;
        }
        code->bindings.push_back(MakeBinding(BindingKind::Counter, glBinding, it->second, gl::kNoSampler, 1));
        const DeclKind kind = kindOf(owner);
        const uint32_t type = kind == DeclKind::AppendUav    ? D3D_SIT_UAV_APPEND_STRUCTURED
                              : kind == DeclKind::ConsumeUav ? D3D_SIT_UAV_CONSUME_STRUCTURED
                                                             : D3D_SIT_UAV_RWSTRUCTURED_WITH_COUNTER;
        AddReflected(&reflected, 2, owner, type, it->second, 1);
        continue;
      }
      DeclKind kind = kindOf(name);
      if (kind == DeclKind::Unknown)
        kind = glsl.get_buffer_block_flags(r.id).get(spv::DecorationNonWritable) ? DeclKind::StructuredSrv
                                                                                 : DeclKind::StructuredUav;
      const bool srv =
          kind == DeclKind::StructuredSrv || kind == DeclKind::ByteAddressSrv || kind == DeclKind::TBuffer;
      if (!srv && b + count > 8) fail("unordered-access view '" + name + "' uses a register above u7");
      code->bindings.push_back(MakeBinding(srv ? BindingKind::StorageSrv : BindingKind::StorageUav, glBinding,
                                           b, gl::kNoSampler, count));
      uint32_t type = D3D_SIT_UAV_RWSTRUCTURED;
      switch (kind) {
        case DeclKind::StructuredSrv:
          type = D3D_SIT_STRUCTURED;
          break;
        case DeclKind::ByteAddressSrv:
          type = D3D_SIT_BYTEADDRESS;
          break;
        case DeclKind::TBuffer:
          type = D3D_SIT_TBUFFER;
          break;
        case DeclKind::ByteAddressUav:
          type = D3D_SIT_UAV_RWBYTEADDRESS;
          break;
        case DeclKind::AppendUav:
          type = D3D_SIT_UAV_APPEND_STRUCTURED;
          break;
        case DeclKind::ConsumeUav:
          type = D3D_SIT_UAV_CONSUME_STRUCTURED;
          break;
        default:
          break;
      }
      AddReflected(&reflected, srv ? 1 : 2, name, type, b, count);
    }

    // Typed UAVs (RWTexture2D, RWBuffer): image units at the register itself.
    for (const spirv_cross::Resource& r : res.storage_images) {
      const uint32_t u = reg(r.id);
      const uint32_t count = ArraySize(glsl, r.type_id);
      if (u + count > 8) fail("unordered-access view '" + r.name + "' uses a register above u7");
      code->bindings.push_back(MakeBinding(BindingKind::Image, u, u, gl::kNoSampler, count));
      AddReflected(&reflected, 2, glsl.get_name(r.id), D3D_SIT_UAV_RWTYPED, u, count);
    }

    // Textures and samplers, reflected as the source declares them.
    for (const spirv_cross::Resource& r : res.separate_images)
      AddReflected(&reflected, 1, glsl.get_name(r.id), D3D_SIT_TEXTURE, reg(r.id),
                   ArraySize(glsl, r.type_id));
    for (const spirv_cross::Resource& r : res.separate_samplers)
      AddReflected(&reflected, 0, glsl.get_name(r.id), D3D_SIT_SAMPLER, reg(r.id),
                   ArraySize(glsl, r.type_id));

    // GL samples a texture through a combined sampler: one texture unit per (texture, sampler)
    // pair used; textures read without a sampler get a point sampler.
    const uint32_t dummySampler = glsl.build_dummy_sampler_for_combined_images();
    glsl.build_combined_image_samplers();
    uint32_t nextUnit = 0;
    for (const spirv_cross::CombinedImageSampler& c : glsl.get_combined_image_samplers()) {
      const uint32_t count = ArraySize(glsl, glsl.get_type_from_variable(c.combined_id).self);
      const uint32_t unit = stageIndex * gl::kTextureUnitsPerStage + nextUnit;
      nextUnit += count;
      if (nextUnit > gl::kTextureUnitsPerStage) fail("too many texture and sampler pairs in one shader");
      const uint32_t samplerReg =
          (dummySampler && c.sampler_id == dummySampler) ? gl::kNoSampler : reg(c.sampler_id);
      glsl.set_decoration(c.combined_id, spv::DecorationBinding, unit);
      glsl.set_name(c.combined_id, "pxTexture" + std::to_string(unit));
      code->bindings.push_back(MakeBinding(BindingKind::Texture, unit, reg(c.image_id), samplerReg, count));
    }
    // Typed buffer views (Buffer<T>) stay texture buffers of their own, read without a sampler.
    for (const spirv_cross::Resource& r : res.separate_images) {
      if (glsl.get_type(r.type_id).image.dim != spv::DimBuffer) continue;
      const auto& combined = glsl.get_combined_image_samplers();
      if (std::any_of(combined.begin(), combined.end(),
                      [&](const spirv_cross::CombinedImageSampler& c) { return c.image_id == r.id; }))
        continue;
      const uint32_t count = ArraySize(glsl, r.type_id);
      const uint32_t unit = stageIndex * gl::kTextureUnitsPerStage + nextUnit;
      nextUnit += count;
      if (nextUnit > gl::kTextureUnitsPerStage) fail("too many texture and sampler pairs in one shader");
      code->bindings.push_back(MakeBinding(BindingKind::Texture, unit, reg(r.id), gl::kNoSampler, count));
      glsl.set_decoration(r.id, spv::DecorationBinding, unit);
    }

    // Stage interface: vertex inputs keep their locations and record their semantics; values
    // between stages are placed by semantic.
    auto semanticOf = [&](spirv_cross::ID id) {
      return glsl.get_decoration_string(id, spv::DecorationHlslSemanticGOOGLE);
    };
    if (stage == ShaderStage::Vertex) {
      for (const spirv_cross::Resource& r : res.stage_inputs) {
        gl::VertexInput in;
        SplitSemantic(semanticOf(r.id), &in.semantic, &in.semanticIndex);
        in.location = glsl.get_decoration(r.id, spv::DecorationLocation);
        code->vertexInputs.push_back(in);
      }
    }
    if (stage == ShaderStage::Pixel || stage == ShaderStage::Geometry) {
      for (const spirv_cross::Resource& r : res.stage_inputs)
        glsl.set_decoration(r.id, spv::DecorationLocation, InterfaceLocation(semanticOf(r.id)));
    }
    if (stage == ShaderStage::Vertex || stage == ShaderStage::Geometry) {
      for (const spirv_cross::Resource& r : res.stage_outputs)
        glsl.set_decoration(r.id, spv::DecorationLocation, InterfaceLocation(semanticOf(r.id)));
    }

    if (!ok) return false;
    code->glsl = glsl.compile();
    std::stable_sort(reflected.begin(), reflected.end(), [](const ReflectEntry& a, const ReflectEntry& b) {
      return a.group != b.group ? a.group < b.group : a.r.bindPoint < b.r.bindPoint;
    });
    for (ReflectEntry& e : reflected) code->reflected.push_back(std::move(e.r));
    return true;
  } catch (const spirv_cross::CompilerError& e) {
    const std::string what = e.what();
    *messages += sourceName + ": error: cannot translate to GLSL: " + what + "\n";
    return false;
  }
}

void InitializeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { glslang::InitializeProcess(); });
}

// A sampler declared with a state block and no register ("SamplerState s { Filter = ...; };")
// gets the lowest sampler register the source does not name, as the platform compiler assigns
// it; the block itself is effect syntax, which the compiler ignores. glslang would otherwise
// give it the next free binding after the textures.
std::string AssignSamplerStateRegisters(const std::string& source) {
  static const std::regex kExplicit(R"(register\s*\(\s*s([0-9]+)\s*\))");
  static const std::regex kStateBlock(R"(SamplerState\s+([A-Za-z_][A-Za-z0-9_]*)\s*\{[^}]*\})");
  std::set<int> used;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), kExplicit); it != std::sregex_iterator();
       ++it)
    used.insert(std::stoi((*it)[1].str()));
  std::string out;
  size_t last = 0;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), kStateBlock);
       it != std::sregex_iterator(); ++it) {
    int reg = 0;
    while (used.count(reg)) ++reg;
    used.insert(reg);
    out.append(source, last, static_cast<size_t>(it->position()) - last);
    out += "SamplerState " + (*it)[1].str() + " : register(s" + std::to_string(reg) + ")";
    last = static_cast<size_t>(it->position() + it->length());
  }
  if (last == 0) return source;
  out.append(source, last, std::string::npos);
  return out;
}

// The compile itself: runs in the compiler process (hlsl_compiler_process.h).
hlsl::SCompileOutcome CompileJob(const hlsl::SCompileJob& job, IInclude* include) {
  hlsl::SCompileOutcome outcome;
  const std::string& source = job.Source;
  const std::string& sourceName = job.SourceName;
  const char* entryPoint = job.EntryPoint.c_str();
  std::string& messages = outcome.Messages;
  auto finish = [&](bool ok) {
    outcome.Ok = ok;
    return outcome;
  };

  Profile profile{};
  ParseProfile(job.Target.c_str(), &profile);
  InitializeOnce();

  const std::string& preamble = job.Preamble;
  glslang::TShader shader(profile.language);
  const std::string text = AssignSamplerStateRegisters(source);
  const char* strings[] = {text.data()};
  const int lengths[] = {static_cast<int>(text.size())};
  const char* names[] = {sourceName.c_str()};
  shader.setStringsWithLengthsAndNames(strings, lengths, names, 1);
  if (!preamble.empty()) shader.setPreamble(preamble.c_str());
  shader.setEntryPoint(entryPoint);
  shader.setSourceEntryPoint(entryPoint);
  shader.setEnvInput(glslang::EShSourceHlsl, profile.language, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
  shader.setEnvTargetHlslFunctionality1();
  shader.setHlslIoMapping(true);
  shader.setAutoMapBindings(true);
  shader.setAutoMapLocations(true);
  const EShMessages rules =
      static_cast<EShMessages>(EShMsgReadHlsl | EShMsgSpvRules | EShMsgVulkanRules | EShMsgHlslOffsets);

  CIncluder includer(include, sourceName);
  const bool parsed = shader.parse(GetDefaultResources(), 100, false, rules, includer);
  messages += FormatLog(shader.getInfoLog());
  if (!parsed) return finish(false);

  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(rules) || !program.mapIO()) {
    messages += FormatLog(program.getInfoLog());
    return finish(false);
  }
  const glslang::TIntermediate* intermediate = program.getIntermediate(profile.language);
  if (!intermediate) {
    messages += sourceName + ": error: entry point '" + entryPoint + "' not found\n";
    return finish(false);
  }

  std::vector<uint32_t> plain, optimised;
  spv::SpvBuildLogger logger;
  glslang::SpvOptions plainOptions;
  plainOptions.disableOptimizer = true;
  glslang::GlslangToSpv(*intermediate, plain, &logger, &plainOptions);
  glslang::SpvOptions optimisedOptions;
  optimisedOptions.disableOptimizer = false;
  glslang::GlslangToSpv(*intermediate, optimised, &logger, &optimisedOptions);
  const std::string spvMessages = logger.getAllMessages();
  if (!spvMessages.empty()) messages += FormatLog(spvMessages);
  if (optimised.empty()) return finish(false);

  std::map<std::string, DeclKind> kinds;
  ScanDeclarations(source, &kinds);
  for (const auto& [name, text] : includer.Texts()) ScanDeclarations(text, &kinds);

  ShaderCode code;
  code.stage = profile.stage;
  std::map<std::string, uint32_t> registers;
  try {
    registers = RegistersByName(plain);
  } catch (const spirv_cross::CompilerError& e) {
    messages += sourceName + ": error: cannot read SPIR-V: " + e.what() + "\n";
    return finish(false);
  }
  if (!Translate(std::move(optimised), registers, kinds, sourceName, &code, &messages)) return finish(false);
  outcome.Code = gl::SerializeShaderCode(code);
  return finish(true);
}

// Checks what can be checked without the compiler, then compiles in the compiler process.
// Messages name the file with the system's separator.
HRESULT CompileSource(const std::string& source, const std::string& programName, const ShaderMacro* defines,
                      IInclude* include, const char* entryPoint, const char* target, IBlob** codeOut,
                      IBlob** errorsOut) {
  const std::string sourceName = platform::DisplayPath(programName);
  if (codeOut) *codeOut = nullptr;
  if (errorsOut) *errorsOut = nullptr;
  hlsl::SCompileOutcome outcome;
  Profile profile{};
  if (!ParseProfile(target, &profile)) {
    outcome.Messages = sourceName + ": error: unsupported profile '" + (target ? target : "(null)") + "'\n";
  } else if (!entryPoint || !*entryPoint) {
    outcome.Messages = sourceName + ": error: no entry point given\n";
  } else {
    hlsl::SCompileJob job;
    job.Source = source;
    job.SourceName = sourceName;
    for (const ShaderMacro* m = defines; m && m->Name; ++m)
      job.Preamble += std::string("#define ") + m->Name + " " + (m->Definition ? m->Definition : "1") + "\n";
    job.EntryPoint = entryPoint;
    job.Target = target;
    outcome = hlsl::CompileInCompilerProcess(job, include, CompileJob);
  }
  if (errorsOut && !outcome.Messages.empty()) MakeTextBlob(outcome.Messages, errorsOut);
  if (!outcome.Ok) return E_FAIL;
  if (codeOut) {
    HRESULT hr = CreateBlob(outcome.Code.size(), codeOut);
    if (Failed(hr) || !*codeOut) return E_OUTOFMEMORY;
    std::memcpy((*codeOut)->GetBufferPointer(), outcome.Code.data(), outcome.Code.size());
  }
  return S_OK;
}

}  // namespace

// --- entry points ---

void StartCompiler() { hlsl::StartCompilerProcess(CompileJob); }

HRESULT CompileFromFile(const wchar_t* fileName, const ShaderMacro* defines, IInclude* include,
                        const char* entryPoint, const char* target, uint32_t, uint32_t, IBlob** code,
                        IBlob** errorMessages) {
  const std::wstring path = fileName ? fileName : L"";
  std::string name;
  for (wchar_t c : path) name += c < 128 ? static_cast<char>(c) : '?';
  FILE* file = fileName ? platform::OpenFile(path, "rb") : nullptr;
  if (!file) {
    if (code) *code = nullptr;
    if (errorMessages) {
      *errorMessages = nullptr;
      MakeTextBlob(platform::DisplayPath(name) + ": error: cannot open file\n", errorMessages);
    }
    return E_FAIL;
  }
  std::string source;
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) source.append(buffer, got);
  std::fclose(file);
  return CompileSource(source, name, defines, include, entryPoint, target, code, errorMessages);
}

HRESULT Compile(const void* srcData, size_t srcDataSize, const char* sourceName, const ShaderMacro* defines,
                IInclude* include, const char* entryPoint, const char* target, uint32_t, uint32_t,
                IBlob** code, IBlob** errorMessages) {
  std::string source;
  if (srcData) {
    // A size that counts the terminating zero (sizeof of a string literal) ends the text there.
    const char* text = static_cast<const char*>(srcData);
    source.assign(text, strnlen(text, srcDataSize));
  }
  return CompileSource(source, sourceName ? sourceName : "memory", defines, include, entryPoint, target, code,
                       errorMessages);
}

}  // namespace gfx
