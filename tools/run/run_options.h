// The command line of penumbrix-run and the lookup of tweakables by name and option text.
//
//   penumbrix-run [--scene NAME | --obj FILE [--obj FILE]... [--flags N] [--scale S] [--up y|z]]
//                 [--set g_Name=OPTION]... [--camera x,y,z,yaw,pitch] [--sun yaw,pitch]
//                 [--frames N] [--repeat N] [--size WxH] [--screenshot FILE.png] [--mask FILE.png]
//                 [--no-hud] [--print-camera] [--benchmark [TYPE]] [--timings] [--load-frames N]
//                 [--quiet | --verbose] [--list] [--version] [--help]
//   penumbrix-run --report DIR [--scene NAME]... | [--obj FILE]... ... [--size WxH]
//                 [--sun yaw,pitch|preset]... [--set g_Name=OPTION]... [--frames N] [--repeat N]
//
// Every option with a value takes it as the next argument or after "=" ("--frames=5").
//
// A tweakable is named by its registered name up to the first blank ("g_ShadowScale" for
// "g_ShadowScale (affects range, ...)"). An option is named by its text: the exact text, else
// the text compared without case, else the one option the given text starts (without case),
// so "BHV" picks "BHV Raycast Shadows (with light space shadow caster grid)".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/tweakable.h"

struct SRunSetting {
  CTweakable* Tweakable = nullptr;
  int32_t Index = 0;
};

// A sun for the report: the scene's preset, or angles in radians; label names it in the report.
struct SRunSun {
  bool Preset = true;
  float Yaw = 0.0f;
  float Pitch = 0.0f;
  std::string Label = "preset";
};

// How much of the debug output the runner passes on: kQuiet drops the chatter (shader compile
// lines, the mesh build statistics), keeping warnings, errors, results and the progress;
// kVerbose passes everything. kDefault: quiet when stderr is not
// a terminal, else verbose.
enum class ERunVerbosity { kDefault, kQuiet, kVerbose };

// The import flags --flags accepts (z-up, no normals, keep the triangle order).
constexpr uint32_t kRunImportFlagMask = 7;

struct SRunOptions {
  std::vector<SRunSetting> Settings;  // --scene and --set, in command-line order
  bool HasCamera = false;
  float Camera[5] = {};  // x, y, z, yaw, pitch
  bool HasSun = false;
  float Sun[2] = {};          // yaw, pitch: the last --sun with angles
  std::vector<SRunSun> Suns;  // every --sun, in command-line order
  uint32_t Frames = 10;
  uint32_t Repeat = 1;  // --repeat: every measurement this many times
  uint32_t Width = 1920;
  uint32_t Height = 1080;
  bool SizeGiven = false;
  uint32_t LoadFrames = 2000;  // frame limit while the scene's meshes load
  std::string Screenshot;      // empty: none
  std::string Mask;            // empty: none
  bool Benchmark = false;
  int32_t BenchmarkType = -1;  // index of g_BenchmarkType; -1: the selected one
  bool Timings = false;
  std::string Report;             // --report DIR; empty: no report
  std::vector<std::string> Objs;  // --obj files as given, in order; empty: a built-in scene
  int32_t ImportFlags = 0;        // --flags
  bool FlagsGiven = false;
  float ImportScale = 1.0f;  // --scale
  char Up = 0;               // --up: 'y', 'z' or 0 (the flags decide)
  bool NoHud = false;        // --no-hud
  bool PrintCamera = false;  // --print-camera
  ERunVerbosity Verbosity = ERunVerbosity::kDefault;
  bool List = false;
  bool Version = false;
  bool Help = false;

  // The import flags of the --obj files: --flags with bit 1 (z-up) set by --up z, cleared by
  // --up y.
  int32_t ObjImportFlags() const;
};

// Parses argv[1 ...]. False with a one-paragraph message in error (the caller exits with
// code 2) on an unknown argument, a missing or malformed value, or an unknown tweakable or
// option, a value given with "=" to an option that takes none, when --report is combined
// with --camera, --screenshot, --mask, --benchmark, --timings or --print-camera, when --obj
// is combined with --scene, and when --flags, --scale or --up come without --obj. The tweakables must have
// their options (g_ShadowScale's are added at run time).
bool ParseRunOptions(int argc, const char* const* argv, SRunOptions& options, std::string& error);

// The identifier of a tweakable: its registered name up to the first blank.
std::string TweakableIdentifier(const CTweakable& tweakable);
// The registered tweakable with this identifier, or null.
CTweakable* FindTweakable(std::string_view identifier);
// Every registered tweakable, in registration order.
std::vector<CTweakable*> AllTweakables();
// The index of the option named by text (see above); false with a message listing the options
// when none or several match.
bool FindOption(const CTweakable& tweakable, std::string_view text, int32_t& index, std::string& error);

// The usage text, and the list of tweakables with their options (the default marked).
std::string RunUsage();
std::string TweakableList();
