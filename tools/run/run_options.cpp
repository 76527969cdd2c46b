/*
 * Turns the command line of penumbrix-run into an SRunOptions and builds the usage text and the
 * tweakable list as strings. ParseRunOptions walks the arguments once; tweakable names and option
 * texts go through FindTweakable and FindOption, and the resulting pointer and index are queued in
 * Settings, not applied here. Rules that span several options are checked after the walk, so the
 * order of the arguments does not matter to them. The lookups read the linked list that starts at
 * CTweakable::Head(), so a tweakable must be on it before parsing. Failures return false with a
 * message in error; nothing is printed here.
 */
#include "run/run_options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "geometry/obj_importer.h"

namespace {

// Compares byte by byte. The length test comes first because the loop indexes both views with the
// length of a. The casts to unsigned char are needed: std::tolower is undefined for a negative
// char, which a non-ASCII byte can be.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// An empty prefix matches any text, so FindOption does not call this for an empty argument.
bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// For error messages only: quotes inside the text are not escaped.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Each option goes on its own indented line that begins with the line break, so the list can
// follow directly after the colon of an error message.
std::string OptionList(const CTweakable& tweakable) {
  std::string list;
  for (const std::string& option : tweakable.Options) list += "\n    " + Quoted(option);
  return list;
}

std::string IdentifierList() {
  std::string list;
  for (const CTweakable* t : AllTweakables()) list += (list.empty() ? "" : ", ") + TweakableIdentifier(*t);
  return list;
}

// Comma-separated floats, exactly count of them, all finite.
bool ParseFloats(std::string_view text, float* values, int count) {
  // strtof needs a terminated string, which a string_view does not promise, so it reads from a
  // copy.
  std::string copy(text);
  const char* p = copy.c_str();
  for (int i = 0; i < count; ++i) {
    char* end = nullptr;
    // strtof reports a range error only through errno and never clears it, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const float v = std::strtof(p, &end);
    // end == p means that no number was read, as in "1,,2". strtof also accepts "inf" and "nan",
    // which isfinite turns away. Values read before the failure stay written in the caller's
    // array.
    if (end == p || errno == ERANGE || !std::isfinite(v)) return false;
    values[i] = v;
    p = end;
    if (i + 1 < count) {
      if (*p != ',') return false;
      ++p;
    }
  }
  // The whole text must be used up: with count 2, "1,2,3" stops at the second comma and "1,2x" at
  // the x, and both fail.
  return *p == 0;
}

// Plain decimal digits only, with no sign or blanks. value is written only on success, so a failed
// parse leaves the caller's default in place.
bool ParseUnsigned(std::string_view text, uint32_t& value, uint32_t low, uint32_t high) {
  // Nine digits make at most 999999999, which fits in 32 bits, so the sum below cannot wrap. The
  // limit counts leading zeros too.
  if (text.empty() || text.size() > 9) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v < low || v > high) return false;
  value = v;
  return true;
}

// Splits at the first x: "1920x1080" gives 1920 and 1080, while in "1920x1080x2" the second part
// holds an x and fails the digit test. width may already be set when height is refused.
bool ParseSize(std::string_view text, uint32_t& width, uint32_t& height) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return false;
  return ParseUnsigned(text.substr(0, x), width, 16, 8192) &&
         ParseUnsigned(text.substr(x + 1), height, 16, 8192);
}

}  // namespace

// The identifier is the name up to its first blank, or the whole name if it has none. Lookup,
// error messages and --list all use this form, so what is printed can be typed back after --set.
std::string TweakableIdentifier(const CTweakable& tweakable) {
  const size_t blank = tweakable.Name.find(' ');
  return blank == std::string::npos ? tweakable.Name : tweakable.Name.substr(0, blank);
}

// Walks the list from its head and reverses the result, so the listings run from the tail of the
// list to its head.
std::vector<CTweakable*> AllTweakables() {
  std::vector<CTweakable*> all;
  for (CTweakable* t = CTweakable::Head(); t; t = t->Next) all.push_back(t);
  std::reverse(all.begin(), all.end());
  return all;
}

// The match is exact, including case, unlike the option texts in FindOption. Returns null when no
// tweakable has the identifier.
CTweakable* FindTweakable(std::string_view identifier) {
  for (CTweakable* t = CTweakable::Head(); t; t = t->Next)
    if (TweakableIdentifier(*t) == identifier) return t;
  return nullptr;
}

// Tries three matches, from strict to loose: the exact text, the same text in another case, then
// the start of an option. With the scene names in the usage text, "manyh" selects ManyHouses,
// while "many" also fits ManyBenches and is refused. index is written only on success and error
// only on failure.
bool FindOption(const CTweakable& tweakable, std::string_view text, int32_t& index, std::string& error) {
  const std::vector<std::string>& options = tweakable.Options;
  // An exact match wins at once, so an option stays selectable even if others differ from it only
  // in case or begin with its text.
  for (size_t i = 0; i < options.size(); ++i) {
    if (options[i] == text) {
      index = static_cast<int32_t>(i);
      return true;
    }
  }
  std::vector<int32_t> matches;
  for (size_t i = 0; i < options.size(); ++i)
    if (EqualNoCase(options[i], text)) matches.push_back(static_cast<int32_t>(i));
  // Prefixes count only when no whole option matched, so a short option is not made ambiguous by a
  // longer one that starts with it.
  if (matches.empty() && !text.empty()) {
    for (size_t i = 0; i < options.size(); ++i)
      if (StartsNoCase(options[i], text)) matches.push_back(static_cast<int32_t>(i));
  }
  // Only a single candidate is accepted; two or more are reported instead of taking the first.
  if (matches.size() == 1) {
    index = matches.front();
    return true;
  }
  const std::string name = TweakableIdentifier(tweakable);
  if (options.empty()) {
    error = name + " has no options to choose from";
  } else if (matches.empty()) {
    error =
        name + " has no option " + Quoted(std::string(text)) + "; its options are:" + OptionList(tweakable);
  } else {
    error = Quoted(std::string(text)) + " names more than one option of " + name +
            "; its options are:" + OptionList(tweakable);
  }
  return false;
}

bool ParseRunOptions(int argc, const char* const* argv, SRunOptions& options, std::string& error) {
  // Starts from the defaults, so nothing carries over from an earlier call. After a failure
  // options holds whatever was parsed up to then.
  options = SRunOptions{};
  error.clear();
  for (int i = 1; i < argc; ++i) {
    // "--name=value" is the same as "--name value".
    std::string_view arg = argv[i];
    std::string_view inlineValue;
    bool hasInline = false;
    if (arg.substr(0, 2) == "--") {
      // Only the first "=" splits, so "--set=g_Name=OPTION" leaves "g_Name=OPTION" as the value
      // for the --set branch to split again.
      const size_t equals = arg.find('=');
      if (equals != std::string_view::npos) {
        inlineValue = arg.substr(equals + 1);
        arg = arg.substr(0, equals);
        hasInline = true;
      }
    }
    // The branches must test hasValue before they call peek or value, since both read argv[i + 1]
    // when there is no inline value.
    const bool hasValue = hasInline || i + 1 < argc;
    // peek looks at the value without consuming it; value also moves i past a separate argument,
    // so it may be called only once per option.
    auto peek = [&]() -> std::string_view { return hasInline ? inlineValue : std::string_view(argv[i + 1]); };
    auto value = [&]() -> std::string_view { return hasInline ? inlineValue : std::string_view(argv[++i]); };
    // Returns false so that a branch can set the message and leave in one statement.
    auto needs = [&](const char* what) {
      error = std::string(arg) + " needs " + what;
      return false;
    };
    // i has not moved for a flag, so argv[i] still holds the full "--name=value" for the message.
    auto flag = [&](bool& target) {
      if (hasInline) {
        error = std::string(arg) + " takes no value (" + std::string(argv[i]) + ")";
        return false;
      }
      target = true;
      return true;
    };

    if (arg == "--help" || arg == "-h") {
      if (!flag(options.Help)) return false;
    } else if (arg == "--list") {
      if (!flag(options.List)) return false;
    } else if (arg == "--version") {
      if (!flag(options.Version)) return false;
    } else if (arg == "--timings") {
      if (!flag(options.Timings)) return false;
    } else if (arg == "--no-hud") {
      if (!flag(options.NoHud)) return false;
    } else if (arg == "--print-camera") {
      if (!flag(options.PrintCamera)) return false;
    } else if (arg == "--quiet" || arg == "--verbose") {
      // set exists only so that flag can refuse an inline value; the last of --quiet and --verbose
      // wins.
      bool set = false;
      if (!flag(set)) return false;
      options.Verbosity = arg == "--quiet" ? ERunVerbosity::kQuiet : ERunVerbosity::kVerbose;
    } else if (arg == "--scene") {
      if (!hasValue) return needs("a scene name");
      int32_t index = 0;
      const std::string_view scene = value();
      if (!FindOption(g_RenderScene, scene, index, error)) return false;
      // Stored like a --set of g_RenderScene. Repeated scenes are all kept in order, which lets
      // --report take several.
      options.Settings.push_back({&g_RenderScene, index});
    } else if (arg == "--set") {
      if (!hasValue) return needs("g_Name=OPTION");
      const std::string_view setting = value();
      const size_t equals = setting.find('=');
      if (equals == std::string_view::npos) {
        error = "--set " + std::string(setting) + ": expected g_Name=OPTION";
        return false;
      }
      const std::string_view name = setting.substr(0, equals);
      CTweakable* tweakable = FindTweakable(name);
      if (!tweakable) {
        error = "unknown tweakable " + std::string(name) + "; the tweakables are: " + IdentifierList();
        return false;
      }
      int32_t index = 0;
      if (!FindOption(*tweakable, setting.substr(equals + 1), index, error)) return false;
      options.Settings.push_back({tweakable, index});
    } else if (arg == "--camera") {
      if (!hasValue || !ParseFloats(value(), options.Camera, 5)) return needs("five numbers x,y,z,yaw,pitch");
      options.HasCamera = true;
    } else if (arg == "--sun") {
      if (!hasValue) return needs("two numbers yaw,pitch or \"preset\"");
      const std::string_view text = value();
      SRunSun sun;
      if (text != "preset") {
        float angles[2];
        if (!ParseFloats(text, angles, 2)) return needs("two numbers yaw,pitch or \"preset\"");
        sun = {false, angles[0], angles[1], std::string(text)};
        options.Sun[0] = angles[0];
        options.Sun[1] = angles[1];
      }
      // Suns collects each --sun in order, while HasSun follows the last one. A later "preset"
      // leaves the earlier angles in Sun, so read Sun only when HasSun is set.
      options.HasSun = !sun.Preset;
      options.Suns.push_back(sun);
    } else if (arg == "--frames") {
      if (!hasValue || !ParseUnsigned(value(), options.Frames, 0, 1000000))
        return needs("a frame count from 0 to 1000000");
    } else if (arg == "--repeat") {
      if (!hasValue || !ParseUnsigned(value(), options.Repeat, 1, 1000))
        return needs("a count from 1 to 1000");
    } else if (arg == "--load-frames") {
      if (!hasValue || !ParseUnsigned(value(), options.LoadFrames, 1, 1000000))
        return needs("a frame count from 1 to 1000000");
    } else if (arg == "--size") {
      if (!hasValue || !ParseSize(value(), options.Width, options.Height))
        return needs("WxH, each from 16 to 8192 pixels");
      options.SizeGiven = true;
    } else if (arg == "--report") {
      // An empty Report means that no report was asked for, so an empty folder name has to be
      // refused here. The same goes for Screenshot and Mask below.
      if (!hasValue || peek().empty()) return needs("a folder");
      options.Report = std::string(value());
    } else if (arg == "--screenshot" || arg == "--mask") {
      if (!hasValue || peek().empty()) return needs("a file name");
      (arg == "--mask" ? options.Mask : options.Screenshot) = std::string(value());
    } else if (arg == "--obj") {
      if (!hasValue || peek().empty()) return needs("an OBJ file");
      options.Objs.push_back(std::string(value()));
    } else if (arg == "--flags") {
      uint32_t flags = 0;
      if (!hasValue || !ParseUnsigned(value(), flags, 0, kRunImportFlagMask))
        return needs("import flags from 0 to 7 (1 z-up, 2 no normals, 4 keep the triangle order)");
      options.ImportFlags = static_cast<int32_t>(flags);
      options.FlagsGiven = true;
    } else if (arg == "--scale") {
      float scale = 0.0f;
      if (!hasValue || !ParseFloats(value(), &scale, 1) || !(scale > 0.0f)) return needs("a number above 0");
      options.ImportScale = scale;
    } else if (arg == "--up") {
      // A missing value becomes an empty text, which fails the same test as a wrong letter.
      const std::string_view up = hasValue ? value() : std::string_view();
      if (up != "y" && up != "z") return needs("y or z");
      options.Up = up[0];
    } else if (arg == "--benchmark") {
      options.Benchmark = true;
      // -1 stands for no type given; it is set again each time, so a repeated --benchmark does not
      // keep the earlier type.
      options.BenchmarkType = -1;
      // The type is optional: the next argument is taken as one unless it starts with "--". In
      // "--benchmark --timings" the second stays an option of its own, while an inline value is
      // always read as the type.
      if (hasInline || (hasValue && peek().substr(0, 2) != "--")) {
        int32_t index = 0;
        if (!FindOption(g_BenchmarkType, value(), index, error)) return false;
        options.BenchmarkType = index;
      }
    } else {
      error = "unknown argument " + std::string(arg) + " (see --help)";
      return false;
    }
  }
  // Runs after the loop so that --report clashes with these options whichever comes first. Only
  // the first clash in this order is named.
  if (!options.Report.empty()) {
    const char* clash = options.HasCamera             ? "--camera"
                        : !options.Screenshot.empty() ? "--screenshot"
                        : !options.Mask.empty()       ? "--mask"
                        : options.Benchmark           ? "--benchmark"
                        : options.Timings             ? "--timings"
                        : options.PrintCamera         ? "--print-camera"
                                                      : nullptr;
    if (clash) {
      error = std::string(
                  "--report renders every scene at its camera preset and writes its own images and "
                  "timings; it does not take ") +
              clash;
      return false;
    }
  }
  if (options.Objs.empty()) {
    const char* orphan = options.FlagsGiven            ? "--flags"
                         : options.ImportScale != 1.0f ? "--scale"
                         : options.Up                  ? "--up"
                                                       : nullptr;
    if (orphan) {
      error = std::string(orphan) + " applies to the files of --obj, and none was given";
      return false;
    }
  } else {
    // Compares the tweakable and not the argument, so "--set g_RenderScene=City" is refused along
    // with --scene.
    for (const SRunSetting& s : options.Settings)
      if (s.Tweakable == &g_RenderScene) {
        error = "--obj renders its own files instead of a built-in scene; it does not take --scene";
        return false;
      }
  }
  return true;
}

// --up overrides the axis bit of --flags, whichever came first on the command line; without --up
// the flags pass through unchanged. With the numbers from the usage text, flags 5 with "y" give 4,
// and flags 4 with "z" give 5.
int32_t SRunOptions::ObjImportFlags() const {
  int32_t flags = ImportFlags;
  if (Up == 'z') flags |= ImportFlagSwapYZ;
  if (Up == 'y') flags &= ~ImportFlagSwapYZ;
  return flags;
}

// The ranges, defaults and scene names are written out by hand here, so a change to the parser or
// to the scene options has to be repeated in this text.
std::string RunUsage() {
  return "usage: penumbrix-run [--scene NAME | --obj FILE [--obj FILE]... [--flags N] [--scale S] [--up "
         "y|z]]\n"
         "                     [--set g_Name=OPTION]... [--camera x,y,z,yaw,pitch] [--sun yaw,pitch]\n"
         "                     [--frames N] [--repeat N] [--size WxH] [--screenshot FILE.png]\n"
         "                     [--mask FILE.png] [--no-hud] [--print-camera] [--benchmark [TYPE]]\n"
         "                     [--timings] [--load-frames N] [--quiet | --verbose] [--list] [--version]\n"
         "                     [--help]\n"
         "       penumbrix-run --report DIR [--scene NAME]... | [--obj FILE]... [--size WxH]\n"
         "                     [--sun yaw,pitch|preset]... [--set g_Name=OPTION]... [--frames N] [--repeat "
         "N]\n"
         "\n"
         "Renders Penumbrix offscreen (no display needed): loads the scene, waits until its meshes\n"
         "are built (at most --load-frames frames, default 2000), renders N more frames (default 10)\n"
         "at WxH (default 1920x1080) and writes the back buffer and the shadow mask as PNG files.\n"
         "Every option with a value also takes it after \"=\" (--frames=30).\n"
         "\n"
         "  --scene NAME          a g_RenderScene option: City, ManyHouses, SingleHouse, ManyBenches, "
         "Sponza\n"
         "  --obj FILE            your own OBJ file instead (repeatable): each one instance at the origin,\n"
         "                        the ground under it, the camera framing it, named after the first file\n"
         "  --flags N, --scale S  their import flags (1 z-up, 2 no normals, 4 keep the order) and scale\n"
         "  --up y|z              the files' up axis (sets or clears flag 1)\n"
         "  --set g_Name=OPTION   select an option of a tweakable by its text (or the start of it)\n"
         "  --camera ...          camera position and angles (radians), set after the scene loads\n"
         "  --sun yaw,pitch       sun angles (radians)\n"
         "  --repeat N            measure the N frames N times (the spread over the runs is printed)\n"
         "  --no-hud              render without the text overlay\n"
         "  --print-camera        print the camera and the sun as --camera and --sun arguments\n"
         "  --benchmark [TYPE]    then run a benchmark as F3 does (TYPE: a g_BenchmarkType option;\n"
         "                        default the selected one), print its CSV files and write a summary\n"
         "  --timings             print the GPU time of every pass over the N frames (median, min, max)\n"
         "  --report DIR          measure the shadow methods against exact shadows (Embree):\n"
         "                        every scene (default all five) x sun (default the preset, a low\n"
         "                        and a high one) x ShadowmapPCF, ShadowmapArea, BHV Raycast, at\n"
         "                        WxH (default 960x540), the shadow maps again at a light box that\n"
         "                        covers the view; writes images, report.csv and index.html\n"
         "  --quiet, --verbose    leave out the shader compile lines and mesh statistics, or pass on\n"
         "                        every debug line (default: quiet unless stderr is a terminal)\n"
         "  --list                list the tweakables and their options\n"
         "  --version             print the version and the git commit\n"
         "\n"
         "Exit codes: 0 done, 1 failed (missing folders or files, no device, shader errors, a file\n"
         "not written, meshes not loaded in time), 2 bad command line.\n";
}

// The option at the tweakable's current Index is marked with a star. Both prefixes are four
// characters wide, which keeps the options aligned.
std::string TweakableList() {
  std::string list;
  for (const CTweakable* t : AllTweakables()) {
    list += TweakableIdentifier(*t) + "\n";
    for (size_t i = 0; i < t->Options.size(); ++i)
      list += (static_cast<int32_t>(i) == t->Index ? "  * " : "    ") + t->Options[i] + "\n";
  }
  return list;
}
