// RunReport for a build without Embree: the exact shadows cannot be cast.
#include <cstdio>

#include "run/report.h"

int RunReport(const SRunOptions&, const std::string&, const SReportProgress&) {
  fprintf(stderr,
          "penumbrix-run: --report needs Embree 3, which this build was configured without "
          "(scripts/install-deps.sh installs libembree-dev; configure again)\n");
  return 1;
}
