#include "ui/tweakable_listing.h"

#include <gtest/gtest.h>

namespace {

TEST(TweakableKeyCharacter, MapsLettersAndMainKeyboardDigitsOnly) {
  struct SCase {
    int32_t Key;
    uint32_t Modifiers;
    char Expected;
  };
  const SCase cases[] = {
      {'E', 0, 'e'}, {'E', 1, 'E'}, {'A', 0, 'a'}, {'Z', 1, 'Z'}, {'6', 0, '6'},
      {'6', 1, '6'}, {'0', 1, '0'}, {'9', 0, '9'}, {'M', 3, 'M'},  // other bits ignored
      {'M', 2, 'm'}, {96, 0, 0},    {101, 0, 0},   {105, 1, 0},    // keypad 0, 5, 9
      {64, 0, 0},    {91, 0, 0},    {47, 0, 0},    {58, 0, 0},     // around the ranges
      {0, 0, 0},     {16, 1, 0},    {114, 0, 0},   {-1, 0, 0},     // none, Shift, F3
  };
  for (const SCase& c : cases) {
    EXPECT_EQ(TweakableKeyCharacter(c.Key, c.Modifiers), c.Expected) << c.Key << " mods " << c.Modifiers;
  }
}

TEST(StepTweakable, StepsAndWrapsByKey) {
  struct SCase {
    int32_t start;
    char c;
    char incrementKey;
    char labelKey;
    int32_t expected;
  };
  const SCase cases[] = {
      {0, 'm', 'm', 'M', 1}, {3, 'm', 'm', 'M', 0},  // forward, wrapping at the end
      {1, 'M', 'm', 'M', 0}, {0, 'M', 'm', 'M', 3},  // backward, wrapping at the start
      {2, 'E', 'e', 'e', 2},                         // upper case with an equal label: nothing
      {2, 'x', 'm', 'M', 2}, {2, 0, 'm', 'M', 2},    // another key, no key
      {1, '6', '6', '6', 2},                         // digit keys step forward only
  };
  for (const SCase& c : cases) {
    CTweakable t("t", "a/b/c/d", c.start);
    StepTweakable(t, c.c, c.incrementKey, c.labelKey);
    EXPECT_EQ(t.Index, c.expected) << "start " << c.start << " key " << c.c;
  }
}

TEST(StepTweakable, LeavesATweakableWithoutOptionsAlone) {
  CTweakable empty("empty", nullptr, 10);
  StepTweakable(empty, 'r', 'r', 'R');
  EXPECT_EQ(empty.Index, 10);
  StepTweakable(empty, 'R', 'r', 'R');
  EXPECT_EQ(empty.Index, 10);
}

}  // namespace
