// The runner's version and the git commit it was built from (written at build time).
#pragma once

extern const char kRunVersion[];  // the project's version, "0.1.0"
extern const char kRunCommit[];   // "7faf980a1b2c", with "-dirty" for uncommitted changes; "unknown"
