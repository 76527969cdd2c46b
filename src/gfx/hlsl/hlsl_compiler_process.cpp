#include "gfx/hlsl/hlsl_compiler_process.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/platform.h"

// --- sections ---
//   messages on the socket   framing, reading with a deadline
//   the child                 its set-up, the include handler that asks the program, its loop
//   the program's side        starting the child, one compile, what a dead child means

namespace gfx::hlsl {
namespace {

// --- messages on the socket ---

// Every message is a u32 kind, a u64 payload length and the payload. Strings inside a payload
// are a u64 length and their bytes.
enum EMessage : uint32_t {
  kMessageCompile = 1,        // program -> child: one SCompileJob
  kMessageIncludeOpen = 2,    // child -> program: u32 include type, name
  kMessageIncludeText = 3,    // program -> child: the text of the include
  kMessageIncludeFailed = 4,  // program -> child: the handler refused the name
  kMessageOutcome = 5,        // child -> program: u32 ok, code, messages
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Exit status of a child whose allocation failed at its memory limit.
constexpr int kExitOutOfMemory = 86;

// Messages larger than this are a broken stream, not a compile (sources, includes and code
// blobs are kilobytes).
constexpr uint64_t kMaxMessageBytes = uint64_t{1} << 30;

void PutU32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
void PutString(std::string& out, const std::string& s) {
  const uint64_t n = s.size();
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
  out += s;
}

struct SPayloadReader {
  const std::string& Bytes;
  size_t Pos = 0;
  bool U32(uint32_t* v) {
    if (Bytes.size() - Pos < sizeof *v) return false;
    std::memcpy(v, Bytes.data() + Pos, sizeof *v);
    Pos += sizeof *v;
    return true;
  }
  bool String(std::string* s) {
    uint64_t n = 0;
    if (Bytes.size() - Pos < sizeof n) return false;
    std::memcpy(&n, Bytes.data() + Pos, sizeof n);
    Pos += sizeof n;
    if (n > Bytes.size() - Pos) return false;
    s->assign(Bytes, Pos, static_cast<size_t>(n));
    Pos += static_cast<size_t>(n);
    return true;
  }
};

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bool SendMessage(int fd, uint32_t kind, const std::string& payload) {
  std::string header;
  PutU32(header, kind);
  const uint64_t n = payload.size();
  header.append(reinterpret_cast<const char*>(&n), sizeof n);
  return SendAll(fd, header.data(), header.size()) && SendAll(fd, payload.data(), payload.size());
}

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

enum class EReceive { kMessage, kClosed, kTimedOut, kOverMemory };

// How the program waits for its child: until the deadline, looking at the child's memory every
// kWatchSeconds. The child's own limit (RLIMIT_DATA) is only a backstop: it cannot be used
// under AddressSanitizer, whose allocator reserves far more than it uses.
struct SWatch {
  double Deadline = -1;  // < 0: wait for ever, watch nothing (the Child's side)
  pid_t Child = 0;
  uint64_t RssLimitBytes = 0;
};

constexpr double kWatchSeconds = 0.02;

// Resident bytes of a process, 0 when unknown.
uint64_t ResidentBytes(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
  FILE* statm = std::fopen(path, "r");
  if (!statm) return 0;
  unsigned long long size = 0, resident = 0;
  const int got = std::fscanf(statm, "%llu %llu", &size, &resident);
  std::fclose(statm);
  return got == 2 ? resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Reads exactly size bytes.
EReceive ReceiveAll(int fd, char* data, size_t size, const SWatch& watch) {
  while (size > 0) {
    if (watch.Deadline >= 0) {
      const double left = watch.Deadline - Now();
      if (left <= 0) return EReceive::kTimedOut;
      if (watch.Child > 0 && ResidentBytes(watch.Child) > watch.RssLimitBytes) return EReceive::kOverMemory;
      pollfd p{fd, POLLIN, 0};
      const int ms = static_cast<int>(std::min(left, kWatchSeconds) * 1000.0) + 1;
      const int ready = poll(&p, 1, ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return EReceive::kClosed;
      if (ready == 0) continue;  // the checks above end the wait
    }
    const ssize_t got = recv(fd, data, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return EReceive::kClosed;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return EReceive::kMessage;
}

EReceive ReceiveMessage(int fd, uint32_t* kind, std::string* payload, const SWatch& watch = SWatch()) {
  char header[sizeof(uint32_t) + sizeof(uint64_t)];
  EReceive r = ReceiveAll(fd, header, sizeof header, watch);
  if (r != EReceive::kMessage) return r;
  uint64_t n = 0;
  std::memcpy(kind, header, sizeof *kind);
  std::memcpy(&n, header + sizeof *kind, sizeof n);
  if (n > kMaxMessageBytes) return EReceive::kClosed;
  payload->resize(static_cast<size_t>(n));
  return n ? ReceiveAll(fd, payload->data(), payload->size(), watch) : EReceive::kMessage;
}

// --- the child ---

// Kilobytes of the process's data segment (heap and private mappings), 0 when unknown.
uint64_t DataSegmentKilobytes() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  unsigned long long kb = 0;
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "VmData: %llu kB", &kb) == 1) break;
  std::fclose(status);
  return kb;
}

// Every descriptor but the standard ones and the socket: the program's files, locks and
// sockets stay the program's.
void CloseInheritedDescriptors(int keep) {
  std::vector<int> fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != keep && fd != own) fds.push_back(fd);
    }
    closedir(dir);
  }
  for (int fd : fds) close(fd);
}

void OutOfMemory() { _exit(kExitOutOfMemory); }

void PrepareChild(int socket, const SCompilerLimits& limits) {
  CloseInheritedDescriptors(socket);
  // Crashes end the child at once (no handler of the program's, no core file).
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGALRM}) signal(s, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, SIG_IGN);  // Ctrl+C in a terminal is the program's to handle
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  // The program watches the child's memory; this backstop, at twice the budget, holds when the
  // program is gone. The data limit counts what the fork inherited (the program's heap) too.
  if (!kAddressSanitizer) {
    const uint64_t limit = DataSegmentKilobytes() * 1024 + 2 * limits.MemoryBytes;
    const rlimit data{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    setrlimit(RLIMIT_DATA, &data);
  }
  std::set_new_handler(OutOfMemory);
}

// The caller's include handler, seen from the child: every Open is a question to the program.
class CRemoteInclude final : public IInclude {
 public:
  explicit CRemoteInclude(int socket) : socket_(socket) {}
  HRESULT Open(IncludeType type, const char* fileName, const void*, const void** data,
               uint32_t* bytes) override {
    std::string request;
    PutU32(request, static_cast<uint32_t>(type));
    PutString(request, fileName ? fileName : "");
    if (!SendMessage(socket_, kMessageIncludeOpen, request)) _exit(0);
    uint32_t kind = 0;
    std::string reply;
    if (ReceiveMessage(socket_, &kind, &reply) != EReceive::kMessage) _exit(0);
    if (kind != kMessageIncludeText) return E_FAIL;
    char* text = new char[reply.size() + 1];
    std::memcpy(text, reply.data(), reply.size());
    text[reply.size()] = 0;
    *data = text;
    *bytes = static_cast<uint32_t>(reply.size());
    return S_OK;
  }
  HRESULT Close(const void* data) override {
    delete[] static_cast<const char*>(data);
    return S_OK;
  }

 private:
  int socket_;
};

[[noreturn]] void ServeCompiles(int socket, CompileFunction compile, double seconds) {
  for (;;) {
    uint32_t kind = 0;
    std::string payload;
    // The program closed its end (it ended, or gave up on this child).
    if (ReceiveMessage(socket, &kind, &payload) != EReceive::kMessage || kind != kMessageCompile) _exit(0);
    SCompileJob job;
    SPayloadReader in{payload};
    if (!in.String(&job.Source) || !in.String(&job.SourceName) || !in.String(&job.Preamble) ||
        !in.String(&job.EntryPoint) || !in.String(&job.Target))
      _exit(0);
    CRemoteInclude include(socket);
    // The program stops a compile at its time limit; this alarm ends one that outlives the
    // program.
    alarm(static_cast<unsigned>(seconds) + 10);
    const SCompileOutcome outcome = compile(job, &include);
    alarm(0);
    std::string reply;
    PutU32(reply, outcome.Ok ? 1 : 0);
    PutString(reply, outcome.Code);
    PutString(reply, outcome.Messages);
    if (!SendMessage(socket, kMessageOutcome, reply)) _exit(0);
  }
}

// --- the program's side ---

std::mutex gMutex;  // one compile at a time; guards everything below
SCompilerLimits gLimits = kDefaultCompilerLimits;
pid_t gChild = 0;
int gSocket = -1;
uint64_t gChildBaseBytes = 0;  // the child's resident bytes at its start: the program's, shared
pid_t gOwner = 0;              // the process that started the child (a fork of the program is not)
bool gWarnedNoChild = false;

// Closes the socket and reaps the child; kill first when it may still run.
int StopChild(bool kill) {
  if (gSocket >= 0) close(gSocket);
  gSocket = -1;
  int status = -1;
  if (gChild > 0) {
    if (kill) ::kill(gChild, SIGKILL);
    while (waitpid(gChild, &status, 0) < 0 && errno == EINTR) {
    }
  }
  gChild = 0;
  return status;
}

// At the program's end the child sees its socket close and ends; waiting for it keeps it
// from outliving the program.
void ReapChildAtExit() {
  if (gOwner == getpid()) StopChild(false);
}

bool StartChild(CompileFunction compile) {
  static const bool reaperInstalled = std::atexit(ReapChildAtExit) == 0;
  (void)reaperInstalled;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  const SCompilerLimits limits = gLimits;
  const uint64_t base = ResidentBytes(getpid());
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    PrepareChild(fds[1], limits);
    ServeCompiles(fds[1], compile, limits.Seconds);
  }
  close(fds[1]);
  gChild = pid;
  gSocket = fds[0];
  gChildBaseBytes = base;
  gOwner = getpid();
  return true;
}

// A running child that has ended since its last compile (killed from outside) is replaced.
bool EnsureChild(CompileFunction compile) {
  if (gChild > 0 && gOwner != getpid()) {
    // A copy of the program made by fork (a test's death test, say) starts a child of its own
    // and leaves the program's alone.
    close(gSocket);
    gSocket = -1;
    gChild = 0;
  }
  if (gChild > 0) {
    int status = 0;
    const pid_t r = waitpid(gChild, &status, WNOHANG);
    // With SIGCHLD ignored the system reaps children itself: ask whether it is still there.
    if (r == 0 || (r < 0 && errno == ECHILD && kill(gChild, 0) == 0)) return true;
    gChild = 0;
    StopChild(false);
  }
  return StartChild(compile);
}

std::string MemoryText(const SCompilerLimits& limits) {
  return platform::FormatText("needed more than %llu MB of memory and was stopped",
                              static_cast<unsigned long long>(limits.MemoryBytes >> 20));
}

std::string DeathText(int status, const SCompilerLimits& limits) {
  if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == kExitOutOfMemory) {
    return MemoryText(limits);
  } else if (status != -1 && WIFSIGNALED(status)) {
    const int s = WTERMSIG(status);
    return platform::FormatText("crashed on this source (signal %d, %s)", s,
                                s == SIGSEGV ? "a bad memory access or a stack overflow" : strsignal(s));
  } else if (status != -1 && WIFEXITED(status)) {
    return platform::FormatText("stopped on this source (exit status %d)", WEXITSTATUS(status));
  }
  return "stopped on this source";
}

SCompileOutcome Failure(const SCompileJob& job, const std::string& what) {
  SCompileOutcome outcome;
  outcome.Messages = job.SourceName + ": error: the shader compiler " + what + " (entry point '" +
                     job.EntryPoint + "', profile " + job.Target + "); no code\n";
  return outcome;
}

// Answers one include question of the child with the caller's handler.
bool AnswerInclude(const std::string& payload, IInclude* include) {
  SPayloadReader in{payload};
  uint32_t type = 0;
  std::string name;
  if (!in.U32(&type) || !in.String(&name)) return false;
  const void* data = nullptr;
  uint32_t bytes = 0;
  if (include &&
      include->Open(static_cast<IncludeType>(type), name.c_str(), nullptr, &data, &bytes) == S_OK &&
      (data || bytes == 0)) {
    const std::string text(data ? static_cast<const char*>(data) : "", bytes);
    include->Close(data);
    return SendMessage(gSocket, kMessageIncludeText, text);
  }
  return SendMessage(gSocket, kMessageIncludeFailed, std::string());
}

}  // namespace

SCompileOutcome CompileInCompilerProcess(const SCompileJob& job, IInclude* include, CompileFunction compile) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!EnsureChild(compile)) {
    if (!gWarnedNoChild) {
      gWarnedNoChild = true;
      platform::DebugOutputA(
          "HLSL compiler: no compiler process could be started; compiling in the program\n");
    }
    return compile(job, include);
  }
  const SCompilerLimits limits = gLimits;
  std::string request;
  for (const std::string* s : {&job.Source, &job.SourceName, &job.Preamble, &job.EntryPoint, &job.Target})
    PutString(request, *s);
  if (!SendMessage(gSocket, kMessageCompile, request))
    return Failure(job, DeathText(StopChild(true), limits));

  SWatch watch;
  watch.Deadline = Now() + limits.Seconds;
  watch.Child = gChild;
  watch.RssLimitBytes = gChildBaseBytes + limits.MemoryBytes;
  for (;;) {
    uint32_t kind = 0;
    std::string payload;
    const EReceive r = ReceiveMessage(gSocket, &kind, &payload, watch);
    if (r == EReceive::kOverMemory) {
      StopChild(true);
      return Failure(job, MemoryText(limits));
    }
    if (r == EReceive::kTimedOut) {
      StopChild(true);
      return Failure(job, platform::FormatText("took longer than %g s and was stopped", limits.Seconds));
    }
    if (r == EReceive::kClosed) return Failure(job, DeathText(StopChild(false), limits));
    if (kind == kMessageIncludeOpen) {
      if (!AnswerInclude(payload, include)) return Failure(job, DeathText(StopChild(true), limits));
      continue;
    }
    SCompileOutcome outcome;
    SPayloadReader in{payload};
    uint32_t ok = 0;
    if (kind != kMessageOutcome || !in.U32(&ok) || !in.String(&outcome.Code) || !in.String(&outcome.Messages))
      return Failure(job, DeathText(StopChild(true), limits));
    outcome.Ok = ok != 0;
    return outcome;
  }
}

void StartCompilerProcess(CompileFunction compile) {
  std::lock_guard<std::mutex> lock(gMutex);
  EnsureChild(compile);
}

SCompilerLimits SetCompilerLimits(SCompilerLimits limits) {
  std::lock_guard<std::mutex> lock(gMutex);
  const SCompilerLimits old = gLimits;
  gLimits = limits;
  StopChild(true);
  return old;
}

int CompilerProcessId() {
  std::lock_guard<std::mutex> lock(gMutex);
  return static_cast<int>(gChild);
}

}  // namespace gfx::hlsl
