// The compiler process: HLSL compiles run in a child process of their own, so that a source the
// compiler cannot survive (it crashes on some malformed declarations, overflows its stack on
// deep nesting, or grows without bound on a macro chain) ends that compile with an error
// naming the file instead of ending the program. Private to src/gfx/hlsl/.
//
// One child serves every compile of the program, one at a time: it is forked at the first
// compile and kept, so a compile costs two messages over a socket, not a process start. The
// child asks the caller's include handler for every #include through the same socket, so the
// handler runs in the program as before. A compile that crashes the child, exceeds the memory
// limit or runs past the time limit gives no code and one error line; the next compile forks a
// fresh child. When no child can be started the compile runs in the program itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gfx/hlsl.h"

namespace gfx::hlsl {

// What one compile needs besides the include handler. preamble: the "#define" lines of the
// caller's macros; sourceName: the file name the messages use.
struct SCompileJob {
  std::string Source;
  std::string SourceName;
  std::string Preamble;
  std::string EntryPoint;
  std::string Target;
};

// ok: code holds the code blob's bytes. messages: the compiler's text, empty when it said
// nothing.
struct SCompileOutcome {
  bool Ok = false;
  std::string Code;
  std::string Messages;
};

// The compile itself, as run in the child (or in the program when no child can be started).
using CompileFunction = SCompileOutcome (*)(const SCompileJob& job, IInclude* include);

struct SCompilerLimits {
  uint64_t MemoryBytes;  // resident memory the child may add to what it shares with the program
  double Seconds;        // wall-clock time of one compile, include requests included
};

// The limits of the compile process. The defaults are far above what the program's own
// shaders need (about 60 MB and 0.1 s each on a 2-core machine).
inline constexpr SCompilerLimits kDefaultCompilerLimits = {uint64_t{1} << 30, 30.0};

// Starts the compiler process when none runs (it then serves compile, as below).
void StartCompilerProcess(CompileFunction compile);

// Runs compile (job, include) in the compiler process and returns its outcome; a crash or a
// limit is an outcome without code whose message names job.sourceName. Thread-safe: compiles
// from several threads take turns.
SCompileOutcome CompileInCompilerProcess(const SCompileJob& job, IInclude* include, CompileFunction compile);

// Tests: replaces the limits (the next child is started with them) and returns the old ones.
SCompilerLimits SetCompilerLimits(SCompilerLimits limits);
// Tests: the id of the running child, 0 when there is none.
int CompilerProcessId();

}  // namespace gfx::hlsl
