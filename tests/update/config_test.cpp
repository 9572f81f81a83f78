// Disc configuration: which run the disc asks for, the prompt language, the language list.
#include "update/config.h"

#include <string>

#include "device_folder.h"
#include "gtest/gtest.h"
#include "simulated_device.h"

namespace {

using testsupport::MakeDirs;
using testsupport::WriteFile;
using updatetest::ListingOrder;
using updatetest::UseDevice;

// Each test builds a simulated device folder, lets ReadUpdateConfig fill the one global config,
// and checks both the fields and the text printed on the way. The device has to be set up before
// ReadConfig is called, because the read takes what the folder holds at that moment. The config
// outlives each test, so the tests that expect an empty list also need a read to drop what an
// earlier one left there.
UpdateConfig gConfig;  // as the run keeps it: its language list is what the menus walk

// Stdout is captured just around the read, so the returned text is what ReadUpdateConfig printed
// and can be compared whole. The result proper stays in gConfig.
std::string ReadConfig() {
  testing::internal::CaptureStdout();
  ReadUpdateConfig(&gConfig);
  return testing::internal::GetCapturedStdout();
}

std::vector<std::string> LanguageNames() {
  std::vector<std::string> names;
  for (LanguageNode* node = gConfig.languages; node; node = node->next) names.push_back(node->name);
  return names;
}

// All three control files are present, yet the output is the single erase line. The empty language
// and the lastLanguage of -1 show that neither language.dat nor the fr-fr folder was taken up.
TEST(ReadUpdateConfig, EraseWinsOverSerialOnlyAndNothingElseIsRead) {
  std::string device = UseDevice();
  WriteFile(device + "/cdrom/erase.dat", "");
  WriteFile(device + "/cdrom/serialonly.dat", "12-3456-78901");
  WriteFile(device + "/cdrom/language.dat", "fr-fr");
  MakeDirs(device + "/cdrom/fr-fr");
  EXPECT_EQ(ReadConfig(), "Erase\n");
  const UpdateConfig& config = gConfig;
  EXPECT_EQ(config.run, RunKind::kErase);
  EXPECT_STREQ(config.language, "");
  EXPECT_EQ(config.lastLanguage, -1);
  EXPECT_EQ(config.languages, nullptr);
}

// The en-gb folder would be listed in an ordinary run; lastLanguage staying at -1 shows that this
// run ends before the folder scan.
TEST(ReadUpdateConfig, SerialOnlyLeavesTheLanguageEmpty) {
  std::string device = UseDevice();
  WriteFile(device + "/cdrom/serialonly.dat", "12-3456-78901");
  MakeDirs(device + "/cdrom/en-gb");
  EXPECT_EQ(ReadConfig(), "SerialOnly\n");
  EXPECT_EQ(gConfig.run, RunKind::kSerialOnly);
  EXPECT_STREQ(gConfig.language, "");
  EXPECT_EQ(gConfig.lastLanguage, -1);
}

struct LanguageCase {
  const char* name;
  const char* discFile;    // null: no "/cdrom/language.dat"
  const char* deviceFile;  // null: no "/language.dat"
  // The expected result, at most five characters long.
  const char* language;
};

void PrintTo(const LanguageCase& row, std::ostream* os) { *os << row.name; }

class PromptLanguage : public testing::TestWithParam<LanguageCase> {};

TEST_P(PromptLanguage, IsTheFirstFiveBytesOfTheFirstLanguageFile) {
  const LanguageCase& c = GetParam();
  std::string device = UseDevice();
  if (c.discFile) WriteFile(device + "/cdrom/language.dat", c.discFile);
  if (c.deviceFile) WriteFile(device + "/language.dat", c.deviceFile);
  std::string out = ReadConfig();
  EXPECT_STREQ(gConfig.language, c.language);
  // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
  // test and later output is not judged.
  EXPECT_EQ(out.rfind("udpate language=" + std::string(c.language) + "\n", 0), 0u) << out;
}

// The cut counts bytes, not lines: "de-de\n" loses its line feed as the sixth byte, while "en\n"
// is three bytes long and keeps it. The first row has both files, and the disc's one wins.
INSTANTIATE_TEST_SUITE_P(
    Files, PromptLanguage,
    testing::Values(LanguageCase{"FolderNameAndLineFeed", "de-de\n", "fr-fr", "de-de"},
                    LanguageCase{"TwoLettersKeepTheirLineFeed", "en\n", nullptr, "en\n"},
                    LanguageCase{"LongerTextIsCut", "es-esXYZ", nullptr, "es-es"},
                    LanguageCase{"DeviceFileWhenTheDiscHasNone", nullptr, "it-it\n", "it-it"},
                    LanguageCase{"GenerWhenNeitherExists", nullptr, nullptr, "gener"}),
    [](const testing::TestParamInfo<LanguageCase>& info) { return info.param.name; });

TEST(ReadUpdateConfig, UpdateImageStopsTheFolderScan) {
  std::string device = UseDevice();
  MakeDirs(device + "/cdrom/kel");
  WriteFile(device + "/cdrom/kel/update.img", "image");
  MakeDirs(device + "/cdrom/en-gb");
  std::string out = ReadConfig();
  EXPECT_EQ(gConfig.run, RunKind::kFirmware);
  EXPECT_EQ(gConfig.lastLanguage, -1);
  EXPECT_EQ(gConfig.languages, nullptr);
  EXPECT_EQ(out.find("On a trouve"), std::string::npos);
}

// The image can be found only if the prompt language is read first, since its file name is built
// from it.
TEST(ReadUpdateConfig, ImageNamedAfterThePromptLanguageCounts) {
  std::string device = UseDevice();
  WriteFile(device + "/cdrom/language.dat", "nl-nl");
  MakeDirs(device + "/cdrom/kel");
  WriteFile(device + "/cdrom/kel/nl-nl.img", "image");
  ReadConfig();
  EXPECT_EQ(gConfig.run, RunKind::kFirmware);
  // The expected path takes 20 characters and the closing null, which fits in the 32 bytes.
  char path[32];
  RootImagePath("nl-nl", path, sizeof path);
  EXPECT_STREQ(path, "/cdrom/kel/nl-nl.img");
}

TEST(ReadUpdateConfig, LanguageFoldersInListingOrderAndNothingElse) {
  std::string device = UseDevice();
  // Two of these fit the form of five characters with a dash third. "gener" has the length but no
  // dash, "kel" and "ab-c" are too short, and "de-ch-x" is too long.
  for (const char* dir : {"en-gb", "fr-fr", "gener", "kel", "de-ch-x", "ab-c"})
    MakeDirs(device + "/cdrom/" + dir);
  WriteFile(device + "/cdrom/xx-yy", "a file of the folder form counts too");
  WriteFile(device + "/cdrom/notes.txt", "");
  std::string out = ReadConfig();

  // The order of a directory listing is up to the file system, so the expected names come from a
  // listing of the same folder and not from a fixed list.
  std::vector<std::string> expected;
  for (const std::string& name : ListingOrder(device + "/cdrom"))
    if (name.size() == 5 && name[2] == '-') expected.push_back(name);
  // This must stop the test on a mismatch, because expected[2] is read below.
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(LanguageNames(), expected);
  // lastLanguage is the index of the last entry, not a count: three names give 2, and an empty
  // list gives -1.
  EXPECT_EQ(gConfig.lastLanguage, 2);
  std::string said;
  for (const std::string& name : expected) said += "On a trouve " + name + "\n";
  EXPECT_EQ(out, "udpate language=gener\n" + said);
  EXPECT_STREQ(LanguageAt(gConfig, 0)->name, expected[0].c_str());
  EXPECT_STREQ(LanguageAt(gConfig, 2)->name, expected[2].c_str());
  EXPECT_EQ(LanguageAt(gConfig, -1), nullptr);
  EXPECT_EQ(LanguageAt(gConfig, 3), nullptr);
}

// The folder exists, but opening /cdrom for listing is made to fail. The run still falls back to
// "gener" and ends with an empty list, where even index 0 yields null.
TEST(ReadUpdateConfig, UnlistableDiscLeavesTheListEmpty) {
  std::string device = UseDevice({"opendir:/cdrom"});
  MakeDirs(device + "/cdrom/en-gb");
  EXPECT_EQ(ReadConfig(), "udpate language=gener\n");
  EXPECT_EQ(gConfig.lastLanguage, -1);
  EXPECT_EQ(gConfig.languages, nullptr);
  EXPECT_EQ(LanguageAt(gConfig, 0), nullptr);
}

}  // namespace
