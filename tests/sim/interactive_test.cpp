// The person at the terminal: PC keys to scan codes, and key-up guessed from the terminal's
// repeats.
#include "sim/interactive.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

using sim::HeldKey;

// Checks how typed characters become keypad bytes: first the lookup from character to scan code,
// then HeldKey, which turns typed keys into make codes and break codes (the code plus 0x80)
// through a callback. The tests hand HeldKey its times themselves, so no test sleeps.
TEST(PcKeys, MapToTheKeypadsScanCodes) {
  // Code 0 is a real key ('r'), so a character without a key is told by -1.
  const std::vector<std::pair<char, int>> map = {
      {'0', 3}, {'1', 4}, {'2', 6}, {'3', 7}, {'4', 10}, {'5', 11}, {'6', 12}, {'7', 15},
      {'8', 16}, {'9', 17}, {'#', 22}, {'\n', 22}, {'*', 20}, {'\x7f', 20}, {'y', 26},
      {'x', 29}, {'m', 60}, {'+', 24}, {'-', 23}, {'r', 0}, {'i', 30}, {'q', -1}, {' ', -1}};
  for (const auto& [key, code] : map) EXPECT_EQ(sim::ScanCodeOfPcKey(key), code) << key;
  EXPECT_NE(std::string(sim::PcKeyMap()).find("volume up (24)"), std::string::npos);
}

// The callback holds this, so a rig must stay where it was built; sent comes before key so that it
// exists first.
struct HeldKeyRig {
  std::vector<int> sent;
  HeldKey key{[this](unsigned char byte) { sent.push_back(byte); }};
};

TEST(HeldPcKey, OneCharacterIsAPressReleasedWhenNoRepeatFollows) {
  HeldKeyRig rig;
  rig.key.Typed(4, 0);
  rig.key.Tick(HeldKey::kFirstRepeatWait - 1);  // a PC keyboard's repeat could still come
  EXPECT_EQ(rig.sent, std::vector<int>{4});
  rig.key.Tick(HeldKey::kFirstRepeatWait);
  EXPECT_EQ(rig.sent, (std::vector<int>{4, 0x84}));
}

TEST(HeldPcKey, RepeatedCharactersAreMakeCodesOfAHeldKey) {
  HeldKeyRig rig;
  int64_t t = 0;
  rig.key.Typed(12, t);
  t += 500000;
  // Ten characters in all, the first gap long and the rest 40000 apart; none of these gaps may
  // cause a release.
  for (int i = 0; i < 9; ++i, t += 40000) {
    rig.key.Typed(12, t);
    rig.key.Tick(t);
  }
  rig.key.Tick(t + HeldKey::kNextRepeatWait);
  std::vector<int> expected(10, 12);
  expected.push_back(0x8C);
  EXPECT_EQ(rig.sent, expected);
}

TEST(HeldPcKey, AnotherKeyReleasesTheFirst) {
  HeldKeyRig rig;
  rig.key.Typed(4, 0);
  // No Tick comes between the two, so it is the second key itself that sends 0x84.
  rig.key.Typed(6, 1000);
  rig.key.ReleaseNow();
  EXPECT_EQ(rig.sent, (std::vector<int>{4, 0x84, 6, 0x86}));
}

}  // namespace
