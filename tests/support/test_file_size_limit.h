// A full disk for tests, made with the POSIX file-size limit of the process: writes beyond
// the limit fail (EFBIG) and the signal the limit raises is ignored while the object lives.
// Windows has no such limit; tests that use it are POSIX-only.
#pragma once

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>

namespace penumbrix_test {

class CFileSizeLimit {
 public:
  explicit CFileSizeLimit(rlim_t bytes) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~CFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  CFileSizeLimit(const CFileSizeLimit&) = delete;
  CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;
  bool Ok() const { return ok_; }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
  bool ok_ = false;
};

}  // namespace penumbrix_test
#endif
