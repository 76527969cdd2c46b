// penumbrix-run --report DIR: every shadow method measured against the exact shadows.
//
// For each scene (the --scene options, default all five, each at its camera preset), each sun
// (the --sun options, "preset" for the scene's own; default the preset, a low and a high sun)
// and each method (ShadowmapPCF, ShadowmapArea, BHV Raycast, all in deferred mode so that each
// leaves a shadow mask) the report renders N + 2 frames (--frames, default 10) at WxH (--size,
// default 960x540), reads back the last frame's depth, shadow mask and back buffer, and casts
// the exact shadow rays with Embree from the positions the depth gives, against the scene's
// instances (reference/shadow_comparison.h, the light box's outside decided by rays too). The
// GPU times are the medians of the timing series over the first N frames.
//
// Written into DIR (created when missing): per case <scene>-<sun>-<method>.png (screenshot),
// ...-mask.png and ...-error.png (false light and false shadow over the dimmed screenshot);
// report.csv, chart.png (error against shadow cost per scene, tools/run/report-chart with
// Debian's matplotlib) and index.html. Progress: a bar on a terminal, else one line per case
// on stdout; the last line printed is "report: <path of index.html>".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "run/run_options.h"

struct SReportProgress {
  std::function<void(const std::string& label, double fraction)> show;  // a terminal's progress bar
  std::function<void()> clear;
  bool Lines = true;  // one line per case on stdout (when stderr is not a terminal)
  // Result lines (stdout) and messages (stderr, "penumbrix-run: " added), each without its line
  // end; both clear the bar first. Unset: printed directly.
  std::function<void(const std::string&)> print;
  std::function<void(const std::string&)> error;
  // The last debug-output lines (the importer's messages for --obj files).
  std::function<std::vector<std::string>()> recentDebug;
  std::string RuntimeFolder;  // the working directory, holding Shaders/ and Data/OBJ/
};

// Runs the report from the folder holding Shaders/ and Data/OBJ/ (the working directory); DIR
// relative to startFolder. The tweakables of --set apply to every case (g_ShadowMethod and
// g_DeferredShadows are set per case). Returns the exit code: 0 done, 1 when a scene could not
// be loaded, the device or Embree could not be set up, or a file could not be written (the
// cases measured are still written).
int RunReport(const SRunOptions& options, const std::string& startFolder, const SReportProgress& progress);
