// A signed disc folder is whole when it holds the very names its manifest lists there, not
// just as many: the device's own check, with the device holding the signing key.
#include <string>
#include <vector>

#include "device_folder.h"
#include "disc_signing.h"
#include "gtest/gtest.h"
#include "simulated_device.h"
#include "trust/disc_trust.h"

namespace {

struct FolderCase {
  const char* name;
  std::vector<std::string> seen;  // the names found in the folder, as its listing gives them
  bool whole;
};

class SignedDiscFolder : public testing::TestWithParam<FolderCase> {};

// Counted: message files (".m"); anything else in the folder is not part of the set.
bool Counted(const char* name) {
  const std::string text = name;
  return text.size() > 2 && text.compare(text.size() - 2, 2, ".m") == 0;
}

TEST_P(SignedDiscFolder, IsWholeByItsNames) {
  const std::string device = updatetest::UseDevice();
  testsupport::MakeDirs(device + "/cdrom/en-gb/message");
  for (const char* name : {"a.m", "b.m", "c.m", "notes.txt"})
    testsupport::WriteFile(device + "/cdrom/en-gb/message/" + name, name);
  const std::string keys = device + "/../keys";
  testsupport::MakeDirs(keys);
  std::string why;
  std::vector<uint8_t> secret;
  PublicKey key;
  ASSERT_TRUE(MakeKeyPair(keys + "/maker", &why)) << why;
  ASSERT_TRUE(ReadSecretKey(keys + "/maker.key", &secret, &why)) << why;
  ASSERT_TRUE(ReadPublicKey(keys + "/maker.pub", &key, &why)) << why;
  ASSERT_TRUE(SignDiscFolder(secret, device + "/cdrom", &why)) << why;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(CheckDiscSignatureWith({key}));
  EXPECT_EQ(DiscFolderWhole("/cdrom/en-gb/message", GetParam().seen, Counted), GetParam().whole);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(DiscRefused());
}

INSTANTIATE_TEST_SUITE_P(
    Listings, SignedDiscFolder,
    testing::Values(FolderCase{"AsSigned", {"c.m", "a.m", "b.m"}, true},
                    FolderCase{"AsSignedBesideAnUncountedFile", {"a.m", "notes.txt", "b.m", "c.m"}, true},
                    FolderCase{"SameCountOtherName", {"a.m", "b.m", "d.m"}, false},
                    FolderCase{"OneMissing", {"a.m", "b.m"}, false},
                    FolderCase{"OneMore", {"a.m", "b.m", "c.m", "d.m"}, false},
                    FolderCase{"OneTwice", {"a.m", "b.m", "b.m"}, false}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

}  // namespace
