// A small seeded generator (SplitMix64) so that every scene is the same on every platform and
// standard library; std distributions are not used for that reason.
#pragma once

#include <cstdint>

namespace scenegen {

class CRandom {
 public:
  explicit CRandom(uint64_t seed) : state(seed) {}

  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1), 53 bits.
  double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  double Range(double lo, double hi) { return lo + (hi - lo) * Unit(); }
  // Uniform integer in [0, count); count > 0.
  int Below(int count) { return static_cast<int>(Next() % static_cast<uint64_t>(count)); }
  bool Chance(double probability) { return Unit() < probability; }

 private:
  uint64_t state;
};

}  // namespace scenegen
