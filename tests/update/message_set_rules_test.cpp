// The rules of a message set: the name rule and where each entry is installed.
#include "update/message_set_rules.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

struct NameCase {
  const char* name;
  bool message;
  const char* destination;  // "" when not copied
};

TEST(MessageFiles, NameRuleAndDestination) {
  const NameCase cases[] = {
      {"upd005.m", true, "/message/upd005.m"},
      {"upd005.mp3", true, "/message/upd005.mp3"},
      {"1011650.mpg", true, "/message/1011650.mpg"},
      {"abcdef.mx", true, "/message/abcdef.mx"},
      {"upd05.m", false, ""},
      {"upd005.", false, ""},
      {"upd005.wav", false, ""},
      {"upd0055.w", false, ""},
      {"version.dat", false, ""},
      {"language.dat", false, "/language.dat"},
      {"manual.dat", false, "/manual.dat"},
      {"readme.txt", false, ""},
      {".", false, ""},
      {"..", false, ""},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(IsMessageFile(c.name), c.message) << c.name;
    char destination[300] = "";
    bool copied = MessageDestination(c.name, destination, sizeof destination);
    EXPECT_EQ(copied, *c.destination != '\0') << c.name;
    if (copied) EXPECT_STREQ(destination, c.destination) << c.name;
  }
}

// The set's own files go in last, each group in listing order; what the install does not
// copy is not the rule's to drop (the listing handed in is already what is installed).
TEST(InstallOrder, MessagesFirstThenTheSetsOwnFilesInListingOrder) {
  const std::vector<std::string> names = {"manual.dat", "upd002.m", "language.dat", "upd001.mp3",
                                          "1011650.mpg"};
  const InstallOrder order = OrderOfInstall(names);
  EXPECT_EQ(order.messages, (std::vector<std::string>{"upd002.m", "upd001.mp3", "1011650.mpg"}));
  EXPECT_EQ(order.setFiles, (std::vector<std::string>{"manual.dat", "language.dat"}));
  EXPECT_TRUE(OrderOfInstall({}).messages.empty());
}

TEST(HoldsAMessage, OnlyAMessageFileGivesTheDeviceAVoice) {
  EXPECT_FALSE(HoldsAMessage({}));
  EXPECT_FALSE(HoldsAMessage({"language.dat", "manual.dat"}));
  EXPECT_TRUE(HoldsAMessage({"language.dat", "upd005.m"}));
  for (const char* name : {"upd005.m", "language.dat", "readme.txt"})
    EXPECT_EQ(InstalledBySet(name), std::string(name) != "readme.txt") << name;
}

struct VersionTextCase {
  const char* text;
  bool read;
  long version;
};

// The first four bytes only, read as decimal; nothing at all is no version.
TEST(MessageSetVersionOf, FirstFourBytesAsDecimal) {
  const VersionTextCase cases[] = {
      {"12", true, 12},       {"0012\n", true, 12}, {"00125", true, 12},
      {"123456", true, 1234}, {"x1", true, 0},      {"", false, 0},
  };
  for (const VersionTextCase& c : cases) {
    long version = -7;
    const std::string text = c.text;
    EXPECT_EQ(MessageSetVersionOf(text.data(), text.size(), &version), c.read) << c.text;
    if (c.read) EXPECT_EQ(version, c.version) << c.text;
  }
}

}  // namespace
