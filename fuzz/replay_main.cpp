// The bounded, repeatable run of a fuzz target (what CI runs, scripts/fuzz.sh): every file of
// the corpus folders once, in name order, then a fixed number of inputs mutated from them by a
// seeded generator. libFuzzer's own loop picks its next input by the coverage the last ones
// reached, and that coverage varies from run to run (the importer's threads, the compiler's
// internals), so a seeded libFuzzer run still explores differently each time. Here the inputs
// depend only on the corpus, the seed and the count: one commit always runs the same inputs.
//
//   replay_TARGET [-seed=S] [-runs=N] [-max_len=L] [-timeout=SECONDS] [-rss_limit_mb=MB]
//                 [-current=FILE] DIR...
//
// Before each input runs it is written to FILE (default ./replay-current), so a crash, a
// sanitizer report, a time-out or the memory limit leaves its reproducer there.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

// Tokens the parsers care about, spliced in whole.
constexpr std::string_view kTokens[] = {
    "\n",      " ",          "/",           "//",      "-",          "#",        "\"",       "\\",
    "0",       "-1",         "1e39",        "nan",     "inf",        "2147483647", "2147483648",
    "-2147483649", "4294967296", "f ",      "v ",      "vt ",        "vn ",      "o ",       "g ",
    "usemtl ", "mtllib ",    "newmtl ",     "map_Kd ", "#include \"A.hlsl\"\n", "#include \"B.hlsl\"\n",
    "#define ", "float4 ",   "(",           ")",       "{",          "}",        ";",        "[",
};

bool StartsWith(const char* arg, const char* prefix, const char** value) {
  const size_t length = strlen(prefix);
  if (strncmp(arg, prefix, length) != 0) return false;
  *value = arg + length;
  return true;
}

std::string g_CurrentPath = "replay-current";

void WriteCurrent(const Bytes& input) {
  FILE* file = fopen(g_CurrentPath.c_str(), "wb");
  if (!file) return;
  if (!input.empty()) fwrite(input.data(), 1, input.size(), file);
  fclose(file);
}

void OnTimeout(int) {
  static const char text[] = "replay: an input ran past the time limit\n";
  (void)!write(2, text, sizeof(text) - 1);
  _exit(1);
}

// The resident set of this process in MiB (Linux).
long ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

class CMutator {
 public:
  CMutator(uint64_t seed, const std::vector<Bytes>& corpus, size_t maxLength)
      : Random(seed), Corpus(corpus), MaxLength(maxLength) {}

  Bytes Next() {
    Bytes input = Corpus.empty() ? Bytes() : Corpus[Below(Corpus.size())];
    const size_t steps = 1 + Below(8);
    for (size_t i = 0; i < steps; ++i) Mutate(input);
    if (input.size() > MaxLength) input.resize(MaxLength);
    return input;
  }

 private:
  size_t Below(size_t n) { return n ? static_cast<size_t>(Random() % n) : 0; }

  void Mutate(Bytes& input) {
    const size_t at = Below(input.size() + 1);
    switch (Below(8)) {
      case 0:  // flip a bit
        if (!input.empty()) input[Below(input.size())] ^= static_cast<uint8_t>(1u << Below(8));
        break;
      case 1:  // set a byte
        if (!input.empty()) input[Below(input.size())] = static_cast<uint8_t>(Random());
        break;
      case 2:  // insert a byte
        input.insert(input.begin() + at, static_cast<uint8_t>(Random()));
        break;
      case 3: {  // erase a range
        if (input.empty()) break;
        const size_t from = Below(input.size());
        const size_t count = 1 + Below(std::min<size_t>(input.size() - from, 16));
        input.erase(input.begin() + from, input.begin() + from + count);
        break;
      }
      case 4: {  // repeat a range
        if (input.empty()) break;
        const size_t from = Below(input.size());
        const size_t count = 1 + Below(std::min<size_t>(input.size() - from, 64));
        const Bytes piece(input.begin() + from, input.begin() + from + count);
        const size_t times = 1 + Below(4);
        for (size_t t = 0; t < times; ++t) input.insert(input.begin() + at, piece.begin(), piece.end());
        break;
      }
      case 5:
      case 6: {  // a token
        const std::string_view token = kTokens[Below(std::size(kTokens))];
        input.insert(input.begin() + at, token.begin(), token.end());
        break;
      }
      default: {  // a range of another corpus input
        if (Corpus.empty()) break;
        const Bytes& other = Corpus[Below(Corpus.size())];
        if (other.empty()) break;
        const size_t from = Below(other.size());
        const size_t count = 1 + Below(std::min<size_t>(other.size() - from, 128));
        input.insert(input.begin() + at, other.begin() + from, other.begin() + from + count);
        break;
      }
    }
  }

  std::mt19937_64 Random;
  const std::vector<Bytes>& Corpus;
  size_t MaxLength;
};

}  // namespace

int main(int argc, char** argv) {
  uint64_t seed = 1;
  size_t runs = 10000, maxLength = 4096;
  unsigned timeoutSeconds = 10;
  long rssLimitMiB = 2048;
  std::vector<std::filesystem::path> folders;
  for (int i = 1; i < argc; ++i) {
    const char* value = nullptr;
    if (StartsWith(argv[i], "-seed=", &value)) seed = strtoull(value, nullptr, 10);
    else if (StartsWith(argv[i], "-runs=", &value)) runs = strtoull(value, nullptr, 10);
    else if (StartsWith(argv[i], "-max_len=", &value)) maxLength = strtoull(value, nullptr, 10);
    else if (StartsWith(argv[i], "-timeout=", &value)) timeoutSeconds = static_cast<unsigned>(atoi(value));
    else if (StartsWith(argv[i], "-rss_limit_mb=", &value)) rssLimitMiB = atol(value);
    else if (StartsWith(argv[i], "-current=", &value)) g_CurrentPath = value;
    else if (argv[i][0] == '-') {
      fprintf(stderr, "replay: unknown option %s\n", argv[i]);
      return 2;
    } else folders.emplace_back(argv[i]);
  }

  // The corpus in a fixed order: folder by folder, files by name.
  std::vector<Bytes> corpus;
  for (const auto& folder : folders) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::ifstream stream(file, std::ios::binary);
      Bytes bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
      if (bytes.size() > maxLength) bytes.resize(maxLength);
      corpus.push_back(std::move(bytes));
    }
  }

  signal(SIGALRM, OnTimeout);
  std::atomic<bool> done{false};
  std::thread watch([&] {
    while (!done) {
      if (ResidentMiB() > rssLimitMiB) {
        fprintf(stderr, "replay: more than %ld MiB resident\n", rssLimitMiB);
        _exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  const auto run = [&](const Bytes& input) {
    WriteCurrent(input);
    alarm(timeoutSeconds);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    alarm(0);
  };
  for (const Bytes& input : corpus) run(input);
  CMutator mutator(seed, corpus, maxLength);
  for (size_t i = 0; i < runs; ++i) run(mutator.Next());

  done = true;
  watch.join();
  unlink(g_CurrentPath.c_str());
  fprintf(stderr, "replay: %zu corpus inputs and %zu mutated inputs from seed %llu, no failure\n",
          corpus.size(), runs, static_cast<unsigned long long>(seed));
  return 0;
}
