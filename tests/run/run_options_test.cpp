/*
 * Checks how the command line of penumbrix-run becomes an SRunOptions. Tests hand an argument list
 * to the fixture's Parse, which adds the program name and calls ParseRunOptions, then look at the
 * options it filled or the error text it left. Most are tables of cases run in a loop over the
 * same two members, so the expectations also require every call to start from fresh values. The
 * registry test looks up tweakables directly, without Parse. Expected indices are zero-based
 * positions in a tweakable's option list, so reordering options means updating the tables.
 */
#include "run/run_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Holds one options object and one error string per test. Several tests parse more than once into
// them, so a value must be checked or copied before the next Parse.
class RunOptionsTest : public ::testing::Test {
 protected:
  // The options of g_ShadowScale are added at run time and must exist before a case such as
  // g_ShadowScale=1.50 is parsed. The tweakable is global while SetUp runs before each test, so
  // without the count check a second test in the same process would add them again.
  void SetUp() override {
    if (g_ShadowScale.OptionCount() == 0) AddShadowScaleOptions();
  }
  // Takes the list by value because it puts the program name in front, where argv[0] belongs.
  // Unlike the argv of main, the array has no null pointer at its end, so the parser may only go
  // by the count.
  bool Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "penumbrix-run");
    return ParseRunOptions(static_cast<int>(args.size()), args.data(), options, error);
  }
  SRunOptions options;
  std::string error;
};

// One accepted setting: the arguments, the global tweakable they must resolve to (compared by
// address) and the option index they must select.
struct SSettingCase {
  std::vector<const char*> Args;
  CTweakable* Tweakable;
  int32_t Index;
};

TEST_F(RunOptionsTest, SettingsByNameAndOptionText) {
  const SSettingCase cases[] = {
      {{"--scene", "SingleHouse"}, &g_RenderScene, 2},
      {{"--scene", "sponza"}, &g_RenderScene, 4},  // without case
      {{"--set", "g_ShadowMethod=Off"}, &g_ShadowMethod, 0},
      {{"--set", "g_ShadowMethod=BHV"}, &g_ShadowMethod, 3},  // the one option it starts
      {{"--set", "g_ShadowMethod=shadowmappcf"}, &g_ShadowMethod, 1},
      {{"--set", "g_ShadowScale=1.50"}, &g_ShadowScale, 14},  // registered with a longer name
      {{"--set", "g_BVHStackSize=1"}, &g_BVHStackSize, 1},    // exact text before prefixes
      {{"--set", "g_StackMode=GroupSharedB"}, &g_StackMode, 2},
      {{"--set", "g_BenchmarkType=StackMode"}, &g_BenchmarkType, 4},
  };
  for (const SSettingCase& c : cases) {
    SCOPED_TRACE(std::string(c.Args[0]) + " " + c.Args[1]);
    ASSERT_TRUE(Parse(c.Args)) << error;
    // Holds on every turn only if Parse drops the previous case's settings; otherwise the second
    // case would already count 2. It is an assertion because the next lines read element 0.
    ASSERT_EQ(options.Settings.size(), 1u);
    EXPECT_EQ(options.Settings[0].Tweakable, c.Tweakable);
    EXPECT_EQ(options.Settings[0].Index, c.Index);
  }
}

// The same tweakable set twice stays as two entries, and --scene adds to the same list as --set:
// City, then ManyBenches (index 3), then g_Bias.
TEST_F(RunOptionsTest, SettingsKeepCommandLineOrder) {
  ASSERT_TRUE(Parse({"--set", "g_RenderScene=City", "--scene", "ManyBenches", "--set", "g_Bias=Large"}))
      << error;
  ASSERT_EQ(options.Settings.size(), 3u);
  EXPECT_EQ(options.Settings[1].Tweakable, &g_RenderScene);
  EXPECT_EQ(options.Settings[1].Index, 3);
  EXPECT_EQ(options.Settings[2].Tweakable, &g_Bias);
  EXPECT_EQ(options.Settings[2].Index, 3);
}

// One refused command line. Its texts are looked for separately, so they may stand in any order in
// the message.
struct SErrorCase {
  std::vector<const char*> Args;
  std::vector<const char*> Mentions;  // texts the message must contain
};

// Shadowmap starts both ShadowmapPCF and ShadowmapArea, so it is ambiguous, while Soft starts
// none. An empty option text would be a prefix of every option, yet must be reported as no option.
// The --mask case puts --report second: the conflict has to be found whichever comes first.
TEST_F(RunOptionsTest, BadCommandLinesAreRefusedWithTheValidChoices) {
  const SErrorCase cases[] = {
      {{"--set", "g_Shadows=Off"},
       {"unknown tweakable g_Shadows", "g_ShadowMethod", "g_ShadowScale", "g_BVHStackSize"}},
      {{"--set", "g_ShadowMethod=Soft"},
       {"no option \"Soft\"", "\"Off\"", "\"ShadowmapArea(not meant to be a comparison)\""}},
      {{"--set", "g_ShadowMethod=Shadowmap"},
       {"more than one option", "\"ShadowmapPCF(not meant to be a comparison)\""}},
      {{"--set", "g_ShadowMethod="}, {"no option \"\""}},
      {{"--set", "g_ShadowMethod"}, {"expected g_Name=OPTION"}},
      {{"--scene", "Atlantis"}, {"\"City\"", "\"Sponza\""}},
      {{"--benchmark", "Everything"}, {"\"BVHStackSize\"", "\"GroupSizeConfig\""}},
      {{"--camera", "1,2,3"}, {"--camera needs five numbers"}},
      {{"--camera", "1,2,3,4,5,6"}, {"--camera needs"}},
      {{"--sun", "0.5,nan"}, {"--sun needs"}},
      {{"--size", "0x10"}, {"--size needs"}},
      {{"--size", "640"}, {"--size needs"}},
      {{"--frames", "-1"}, {"--frames needs"}},
      {{"--frames"}, {"--frames needs"}},
      {{"--screenshot"}, {"--screenshot needs a file name"}},
      {{"--fast"}, {"unknown argument --fast"}},
      {{"--sun", "low"}, {"--sun needs two numbers yaw,pitch or \"preset\""}},
      {{"--sun"}, {"--sun needs"}},
      {{"--report"}, {"--report needs a folder"}},
      {{"--report", ""}, {"--report needs a folder"}},
      {{"--report", "out", "--camera", "1,2,3,4,5"}, {"does not take --camera"}},
      {{"--report", "out", "--screenshot", "a.png"}, {"does not take --screenshot"}},
      {{"--mask", "m.png", "--report", "out"}, {"does not take --mask"}},
      {{"--report", "out", "--benchmark"}, {"does not take --benchmark"}},
      {{"--report", "out", "--timings"}, {"does not take --timings"}},
  };
  for (const SErrorCase& c : cases) {
    // Some cases have a single argument, such as --frames alone, so the second is read only after
    // the size check.
    SCOPED_TRACE(c.Args[0] + std::string(c.Args.size() > 1 ? std::string(" ") + c.Args[1] : ""));
    EXPECT_FALSE(Parse(c.Args));
    for (const char* text : c.Mentions) EXPECT_NE(error.find(text), std::string::npos) << error;
  }
}

// Zero frames is a valid count, although -1 is refused above. The floats are compared exactly:
// 6.23 has no exact binary form, so the parser must round it to the same float as the literal.
TEST_F(RunOptionsTest, NumbersSizesAndFiles) {
  ASSERT_TRUE(Parse({"--camera", "1.5,-2,300,0.25,-0.5", "--sun", "6.23,0.31", "--frames", "0", "--size",
                     "960x540", "--screenshot", "a.png", "--mask", "m.png", "--timings"}))
      << error;
  EXPECT_TRUE(options.HasCamera);
  EXPECT_EQ(options.Camera[0], 1.5f);
  EXPECT_EQ(options.Camera[2], 300.0f);
  EXPECT_EQ(options.Camera[4], -0.5f);
  EXPECT_TRUE(options.HasSun);
  EXPECT_EQ(options.Sun[0], 6.23f);
  EXPECT_EQ(options.Frames, 0u);
  EXPECT_EQ(options.Width, 960u);
  EXPECT_EQ(options.Height, 540u);
  EXPECT_EQ(options.Screenshot, "a.png");
  EXPECT_EQ(options.Mask, "m.png");
  EXPECT_TRUE(options.Timings);
  EXPECT_FALSE(options.Benchmark);
}

// The report's lists: every --scene and every --sun in order, "preset" naming the scene's own sun;
// the size is only taken as given when --size says so.
TEST_F(RunOptionsTest, ReportTakesScenesAndSunsInOrder) {
  ASSERT_TRUE(Parse(
      {"--report", "out", "--scene", "Sponza", "--scene", "City", "--sun", "preset", "--sun", "1.5,0.25"}))
      << error;
  EXPECT_EQ(options.Report, "out");
  ASSERT_EQ(options.Settings.size(), 2u);
  EXPECT_EQ(options.Settings[0].Index, 4);
  EXPECT_EQ(options.Settings[1].Index, 0);
  ASSERT_EQ(options.Suns.size(), 2u);
  EXPECT_TRUE(options.Suns[0].Preset);
  EXPECT_EQ(options.Suns[0].Label, "preset");
  EXPECT_FALSE(options.Suns[1].Preset);
  EXPECT_EQ(options.Suns[1].Yaw, 1.5f);
  EXPECT_EQ(options.Suns[1].Pitch, 0.25f);
  EXPECT_EQ(options.Suns[1].Label, "1.5,0.25");
  // HasSun follows the last --sun. Here that is a pair of angles, so it is true; in the next
  // command line preset comes last and it is false.
  EXPECT_TRUE(options.HasSun);
  EXPECT_FALSE(options.SizeGiven);
  // A preset sun last leaves the preset in place for a plain run.
  ASSERT_TRUE(Parse({"--sun", "1,0.5", "--sun", "preset", "--size", "960x540"})) << error;
  EXPECT_FALSE(options.HasSun);
  EXPECT_TRUE(options.SizeGiven);
  // The previous command line set the folder to "out", so an empty one here shows that nothing
  // carries over.
  EXPECT_TRUE(options.Report.empty());
}

// The value may be left out, so --timings after --benchmark must be read as the next switch and
// not as a type. An index of -1 means that no type was named.
TEST_F(RunOptionsTest, BenchmarkTypeIsOptional) {
  ASSERT_TRUE(Parse({"--benchmark", "--timings"})) << error;
  EXPECT_TRUE(options.Benchmark);
  EXPECT_EQ(options.BenchmarkType, -1);
  EXPECT_TRUE(options.Timings);
  ASSERT_TRUE(Parse({"--benchmark", "stackmode"})) << error;
  EXPECT_EQ(options.BenchmarkType, 4);
  ASSERT_TRUE(Parse({"--benchmark"})) << error;
  // Back to -1 after the 4 of the previous command line.
  EXPECT_EQ(options.BenchmarkType, -1);
}

TEST_F(RunOptionsTest, RegistryInRegistrationOrderByIdentifier) {
  const std::vector<CTweakable*> all = AllTweakables();
  // Adding or removing a tweakable changes this count, and one registered first or last changes
  // the two checks below.
  ASSERT_EQ(all.size(), 20u);
  EXPECT_EQ(all.front(), &g_ShadowMethod);
  EXPECT_EQ(all.back(), &g_BVHStackSize);
  EXPECT_EQ(FindTweakable("g_BenchmarkType"), &g_BenchmarkType);
  // The lookup takes the bare identifier; the same name followed by its hint text finds nothing.
  EXPECT_EQ(FindTweakable("g_BenchmarkType (press F3 to start)"), nullptr);
  EXPECT_EQ(TweakableIdentifier(g_ShadowScale), "g_ShadowScale");
  const std::string list = TweakableList();
  EXPECT_NE(list.find("g_RenderScene\n  * City\n    ManyHouses\n"), std::string::npos) << list;
}

}  // namespace

namespace {

// Every option that takes a value reads it after "=" exactly as from the next argument.
TEST_F(RunOptionsTest, EqualsFormGivesTheSameOptionsAsTheSpacedForm) {
  // Each form is a list of option and value pairs, with the option under test last. The import
  // options come after an --obj because they are refused without one.
  const std::vector<std::vector<const char*>> forms = {
      {"--scene", "Sponza"},
      {"--set", "g_ShadowMethod=BHV"},
      {"--camera", "1,2,3,0.5,-0.25"},
      {"--sun", "1.5,0.25"},
      {"--sun", "preset"},
      {"--frames", "7"},
      {"--repeat", "3"},
      {"--load-frames", "99"},
      {"--size", "640x360"},
      {"--screenshot", "a=b.png"},  // only the first "=" of the argument splits
      {"--mask", "m.png"},
      {"--benchmark", "StackMode"},
      {"--obj", "a.obj", "--flags", "3"},
      {"--obj", "a.obj", "--scale", "0.5"},
      {"--obj", "a.obj", "--up", "z"},
      {"--report", "out"},
  };
  for (const std::vector<const char*>& form : forms) {
    SCOPED_TRACE(std::string(form[form.size() - 2]) + " " + form.back());
    ASSERT_TRUE(Parse(form)) << error;
    // A copy, since the next Parse overwrites the member.
    const SRunOptions spaced = options;
    std::vector<std::string> joined;
    // Joins pair by pair: --obj a.obj --scale 0.5 becomes --obj=a.obj and --scale=0.5.
    for (size_t i = 0; i + 1 < form.size(); i += 2)
      joined.push_back(std::string(form[i]) + "=" + form[i + 1]);
    // Pointers are taken only once joined is complete: while it grows, its strings can move and
    // leave earlier pointers dangling.
    std::vector<const char*> args;
    for (const std::string& a : joined) args.push_back(a.c_str());
    ASSERT_TRUE(Parse(args)) << error;
    EXPECT_EQ(options.Settings.size(), spaced.Settings.size());
    // Bounded by both sizes, because the size check above does not stop the test when they differ.
    for (size_t i = 0; i < options.Settings.size() && i < spaced.Settings.size(); ++i) {
      EXPECT_EQ(options.Settings[i].Tweakable, spaced.Settings[i].Tweakable);
      EXPECT_EQ(options.Settings[i].Index, spaced.Settings[i].Index);
    }
    EXPECT_EQ(options.HasCamera, spaced.HasCamera);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(options.Camera[i], spaced.Camera[i]);
    EXPECT_EQ(options.Suns.size(), spaced.Suns.size());
    EXPECT_EQ(options.HasSun, spaced.HasSun);
    EXPECT_EQ(options.Sun[0], spaced.Sun[0]);
    EXPECT_EQ(options.Frames, spaced.Frames);
    EXPECT_EQ(options.Repeat, spaced.Repeat);
    EXPECT_EQ(options.LoadFrames, spaced.LoadFrames);
    EXPECT_EQ(options.Width, spaced.Width);
    EXPECT_EQ(options.Height, spaced.Height);
    EXPECT_EQ(options.Screenshot, spaced.Screenshot);
    EXPECT_EQ(options.Mask, spaced.Mask);
    EXPECT_EQ(options.Benchmark, spaced.Benchmark);
    EXPECT_EQ(options.BenchmarkType, spaced.BenchmarkType);
    EXPECT_EQ(options.Objs, spaced.Objs);
    EXPECT_EQ(options.ObjImportFlags(), spaced.ObjImportFlags());
    EXPECT_EQ(options.ImportScale, spaced.ImportScale);
    EXPECT_EQ(options.Report, spaced.Report);
  }
  // The loop only compares the two forms with each other; this pins the value itself, so a cut at
  // the second "=" in both would show.
  ASSERT_TRUE(Parse({"--screenshot=a=b.png"})) << error;
  EXPECT_EQ(options.Screenshot, "a=b.png");
}

// One command line with its verdict.
struct SFormCase {
  std::vector<const char*> Args;
  bool Accepted;
  const char* Mention;  // accepted: unused; refused: a text the message holds
};

// The forms of the switches, the --obj options and their combinations.
TEST_F(RunOptionsTest, ArgumentFormsTable) {
  // Several refused values lie just past a limit: flags 8, scale 0, repeat 0. An empty value after
  // "=" counts as missing. Option names must be complete, so --frame is unknown, although option
  // texts may be shortened to a unique start.
  const SFormCase cases[] = {
      {{"--timings=yes"}, false, "--timings takes no value"},
      {{"--no-hud=1"}, false, "--no-hud takes no value"},
      {{"--version"}, true, ""},
      {{"--quiet"}, true, ""},
      {{"--verbose"}, true, ""},
      {{"--print-camera", "--no-hud"}, true, ""},
      {{"--frames="}, false, "--frames needs"},
      {{"--screenshot="}, false, "--screenshot needs a file name"},
      {{"--obj"}, false, "--obj needs an OBJ file"},
      {{"--obj="}, false, "--obj needs an OBJ file"},
      {{"--obj", "a.obj", "--obj=b.obj", "--up=y"}, true, ""},
      {{"--obj", "a.obj", "--scene", "City"}, false, "does not take --scene"},
      {{"--flags", "1"}, false, "--flags applies to the files of --obj"},
      {{"--scale", "2"}, false, "--scale applies to the files of --obj"},
      {{"--up", "z"}, false, "--up applies to the files of --obj"},
      {{"--obj", "a.obj", "--flags", "8"}, false, "--flags needs import flags from 0 to 7"},
      {{"--obj", "a.obj", "--scale", "0"}, false, "--scale needs a number above 0"},
      {{"--obj", "a.obj", "--scale", "-1"}, false, "--scale needs a number above 0"},
      {{"--obj", "a.obj", "--up", "x"}, false, "--up needs y or z"},
      {{"--repeat", "0"}, false, "--repeat needs a count from 1 to 1000"},
      {{"--report", "out", "--print-camera"}, false, "does not take --print-camera"},
      {{"--report", "out", "--obj", "a.obj", "--repeat", "2", "--no-hud"}, true, ""},
      {{"--frame=3"}, false, "unknown argument --frame"},
  };
  for (const SFormCase& c : cases) {
    std::string text;
    for (const char* a : c.Args) text += std::string(a) + " ";
    SCOPED_TRACE(text);
    EXPECT_EQ(Parse(c.Args), c.Accepted) << error;
    if (!c.Accepted) {
      EXPECT_NE(error.find(c.Mention), std::string::npos) << error;
    }
  }
}

// The swap flag is bit 0, and --up changes only that bit: y turns 3 into 2, z turns 4 into 5.
// Without --up the flags stay as given, as with 6.
TEST_F(RunOptionsTest, UpAxisSetsOrClearsTheSwapFlag) {
  struct SUpCase {
    std::vector<const char*> Args;
    int32_t Flags;
  };
  const SUpCase cases[] = {
      {{"--obj", "a.obj"}, 0},
      {{"--obj", "a.obj", "--flags", "6"}, 6},
      {{"--obj", "a.obj", "--up", "z"}, 1},
      {{"--obj", "a.obj", "--flags", "3", "--up", "y"}, 2},
      {{"--obj", "a.obj", "--up", "z", "--flags", "4"}, 5},  // the axis wins whatever the order
  };
  for (const SUpCase& c : cases) {
    ASSERT_TRUE(Parse(c.Args)) << error;
    EXPECT_EQ(options.ObjImportFlags(), c.Flags);
  }
  ASSERT_TRUE(Parse({"--obj", "b.obj", "--obj", "a.obj", "--quiet"})) << error;
  // Files keep the order of the command line; b.obj before a.obj would expose sorting.
  EXPECT_EQ(options.Objs, (std::vector<std::string>{"b.obj", "a.obj"}));
  EXPECT_EQ(options.Verbosity, ERunVerbosity::kQuiet);
}

}  // namespace
