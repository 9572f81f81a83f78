// Language runs through the simulator: the spoken menu and the message-file update with
// every way it can fail.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "scenario.h"
#include "simulated_device.h"

namespace {

using testsupport::SimResult;
using updatetest::Count;
using updatetest::HandedOver;
using updatetest::IdIn;
using updatetest::ListingOrder;
using updatetest::PrintedInOrder;
using updatetest::Remounts;
using updatetest::SaidInOrder;
using updatetest::Scenario;
using updatetest::Spoken;
using updatetest::SpokenIn;
using Ids = std::vector<std::string>;

// A disc in English with language folders, each with a message set of version 12, for a
// device whose installed set is German, also of version 12.
class LanguageRun : public testing::Test {
 protected:
  void SetUp() override {
  }
  // Builds the disc and the device state that a test starts from. Call it once before Run; a test
  // that wants something else on the disc or device changes it afterwards, as this writes matching
  // version files and a complete set for every folder given.
  void Prepare(const std::vector<std::string>& folders) {
    s.Disc("language.dat", "en-gb\n");
    s.Disc("gener/README", "");
    // Each set holds five messages, a link to the first of them, three .dat files and a text file.
    // The message text carries the folder's name, so a check on the device can tell which language
    // was installed.
    for (const std::string& folder : folders) {
      std::string set = folder + "/message/";
      for (int i = 1; i <= 5; ++i) s.Disc(set + "new00" + std::to_string(i) + ".m", "new " + folder);
      s.Disc(set + "language.dat", folder);
      s.Disc(set + "manual.dat", "manual " + folder);
      s.Disc(set + "version.dat", "12\n");
      s.Disc(set + "readme.txt", "not copied");
      ::symlink("new001.m", (s.device + "/cdrom/" + set + "link01.m").c_str());
    }
    // Three different extensions, as the removal of old messages has to cover each of them. None
    // of these names occurs in the new set, so a leftover file cannot be taken for a copied one.
    for (const char* name : {"upd001.mp3", "upd002.m", "upd003.mpg"}) s.File("/message/" + std::string(name), "old");
    // The same version as on the disc, so an update passes the version check unless a test changes
    // one side.
    s.File("/message/version.dat", "12\n");
    s.File("/message/notes.txt", "kept");
    s.File("/language.dat", "de-de");
    s.File("/manual.dat", "old manual");
    // The order of the menu is that of the directory listing, not of the folders argument, so the
    // tests take it from the disc. The filter keeps names such as en-gb; gener also has five
    // characters, but its third is n and not a hyphen.
    for (const std::string& name : ListingOrder(s.device + "/cdrom"))
      if (name.size() == 5 && name[2] == '-') order.push_back(name);
  }

  // True only if no step of an update has shown: one removed message, one replaced .dat file or
  // the first new message is enough to make it false. It does not look at version.dat, nor at the
  // content of the old messages.
  bool OldSetIntact() {
    return s.Exists("/message/upd001.mp3") && s.Exists("/message/upd002.m") &&
           s.Exists("/message/upd003.mpg") && s.Read("/language.dat") == "de-de" &&
           s.Read("/manual.dat") == "old manual" && !s.Exists("/message/new001.m");
  }

  // Prepare fills it, the test adds keys and faults, and Run then plays the whole. Every test has
  // its own, as googletest makes a new fixture object for each.
  Scenario s;
  std::vector<std::string> order;  // the language folders in listing order
};

// With three folders the menu starts at index 0. Key 2 goes back past the start to 2, key 6 goes
// on past the end to 0, and key 8 goes on to 1, so both ends are crossed. The wrong key makes the
// menu speak its prompts again, which is why the script waits for upd008 twice.
TEST_F(LanguageRun, MenuWrapsAroundAndLeavesWithoutChanges) {
  Prepare({"en-gb", "fr-fr", "de-de"});
  const std::string& l0 = order[0];
  const std::string& l1 = order[1];
  const std::string& l2 = order[2];
  // Previous from the start, next twice, a wrong key, leave; each after the name is said.
  s.keys = "after upd008\ntap key2\nafter " + l2 + "\ntap key6\nafter " + l0 +
           "\ntap key8\nafter " + l1 + "\ntap key1\nafter upd008\ntap key0\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  // While browsing, the prompt is spoken in the language being offered and followed by that
  // language's name from gener. Everything else stays in the disc's language, even after another
  // one was offered last.
  EXPECT_EQ(SpokenIn(run),
            (Ids{IdIn(msgid::kGreeting, "en-gb"), IdIn(msgid::kUpdateStarted, "en-gb"),
                 IdIn(msgid::kLanguageMenu, "en-gb"), IdIn(msgid::kLanguageMenuKeys, "en-gb"),
                 IdIn(msgid::kLanguageChosen, l2), l2 + "@gener", IdIn(msgid::kLanguageChosen, l0),
                 l0 + "@gener", IdIn(msgid::kLanguageChosen, l1), l1 + "@gener",
                 IdIn(msgid::kLanguageMenu, "en-gb"), IdIn(msgid::kLanguageMenuKeys, "en-gb"),
                 IdIn(msgid::kUpdateStops, "en-gb"), IdIn(msgid::kHandOver, "en-gb")}));
  EXPECT_TRUE(PrintedInOrder(run.out, {"udpate language=en-gb\n", "Update language...\n",
                                       "key 2 or 4\n", "key 6 or 8\n", "key 6 or 8\n",
                                       "mauvaise touche\n", "Exit\n"}));
  EXPECT_EQ(Count(run.out, "mauvaise touche\n"), 1);  // releases are not wrong keys
  EXPECT_TRUE(OldSetIntact());
  // No remount at all means that the device was never made writable.
  EXPECT_TRUE(Remounts(run).empty());
}

// Confirming without moving takes index 0 of the listing. The spoken messages stay in en-gb
// whichever folder that is, while the installed files come from the chosen one.
TEST_F(LanguageRun, ConfirmingAtOnceInstallsTheFirstFolder) {
  Prepare({"en-gb", "fr-fr", "de-de"});
  s.keys = "after upd008\ntap confirm\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  const std::string& chosen = order[0];
  EXPECT_TRUE(SaidInOrder(
      SpokenIn(run), {IdIn(msgid::kLanguageChosen, chosen), IdIn(msgid::kMessagesChecking, "en-gb"),
                      IdIn(msgid::kWritingStarts, "en-gb"), IdIn(msgid::kWritingTakesTime, "en-gb"),
                      IdIn(msgid::kMessagesDone, "en-gb"), IdIn(msgid::kHandOver, "en-gb")}));
  EXPECT_TRUE(PrintedInOrder(run.out, {"key Confirm\n", " is a link and was copied correctly\n",
                                       "All files copied\n", "Removing upd00",
                                       "All old messages removed\n", "no error!\n"}));
  for (const char* gone : {"upd001.mp3", "upd002.m", "upd003.mpg"}) EXPECT_FALSE(s.Exists("/message/" + std::string(gone)));
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(s.Read("/message/new00" + std::to_string(i) + ".m"), "new " + chosen);
  // readlink adds no terminating zero, so the buffer is zeroed and its last byte is held back from
  // the call. The link has to arrive as a link with its relative target, which then leads to the
  // copied new001.m in the same folder.
  char target[64] = {0};
  EXPECT_GT(::readlink((s.device + "/message/link01.m").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "new001.m");
  // These two files go to the root of the device, not into the message folder.
  EXPECT_EQ(s.Read("/language.dat"), chosen);
  EXPECT_EQ(s.Read("/manual.dat"), "manual " + chosen);
  EXPECT_EQ(s.Read("/message/notes.txt"), "kept");
  EXPECT_FALSE(s.Exists("/message/readme.txt"));
  // The order counts: writable for the copy, then read-only again before the hand-over.
  EXPECT_EQ(Remounts(run), (Ids{"rw", "ro"}));
}

// A null version deletes the file, while an empty string leaves an empty file. Both are a
// mismatch, but only the deleted file also prints the line about a missing one.
struct VersionRow {
  const char* name;
  const char* discVersion;    // null: missing
  const char* deviceVersion;  // null: missing
  bool missingLine;
};

// googletest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the row type. A failure then shows the row's name in place of its raw bytes.
void PrintTo(const VersionRow& row, std::ostream* os) { *os << row.name; }

// Adds a parameter to the existing fixture, so that the rows run on the same disc and device as
// the plain tests.
class VersionMismatch : public LanguageRun, public testing::WithParamInterface<VersionRow> {};

TEST_P(VersionMismatch, ChangesNothing) {
  const VersionRow& row = GetParam();
  Prepare({"en-gb"});
  // Has to follow Prepare, which has just written version 12 on both sides.
  if (row.discVersion) s.Disc("en-gb/message/version.dat", row.discVersion);
  else ::unlink((s.device + "/cdrom/en-gb/message/version.dat").c_str());
  if (row.deviceVersion) s.File("/message/version.dat", row.deviceVersion);
  else ::unlink((s.device + "/message/version.dat").c_str());
  s.keys = "after upd008\ntap yes\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  Ids spoken = Spoken(run);
  // The last five messages are compared without gaps, so an announcement of writing between the
  // check and the refusal would fail the test.
  EXPECT_EQ(Ids(spoken.end() - 5, spoken.end()),
            (Ids{msgid::kLanguageChosen, msgid::kMessagesChecking, msgid::kMessagesMismatch,
                 msgid::kUpdateStops, msgid::kHandOver}));
  // Compared in both directions: the line has to be absent when both files exist but differ.
  EXPECT_EQ(run.out.find("One version file is missing\n") != std::string::npos, row.missingLine);
  EXPECT_NE(run.out.find("Magic Number doesn't match\n"), std::string::npos);
  EXPECT_TRUE(OldSetIntact());
  EXPECT_TRUE(Remounts(run).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VersionMismatch,
    testing::Values(VersionRow{"Different", "13\n", "12\n", false},
                    VersionRow{"DiscEmpty", "", "12\n", false},
                    VersionRow{"DiscMissing", nullptr, "12\n", true},
                    VersionRow{"DeviceMissing", "12\n", nullptr, true}),
    [](const testing::TestParamInfo<VersionRow>& info) { return info.param.name; });

// With no folder to offer, each key brings the prompt alone, in the disc's language and with no
// name after it. Three browsing keys and the confirmation make four prompts. Confirming then fails
// the version check, because the disc has no version file for the choice.
TEST_F(LanguageRun, WithoutFoldersTheMenuSaysOnlyTheLanguagePrompt) {
  Prepare({});
  s.keys =
      "after upd008\ntap key2\nafter upd011\ntap key6\nafter upd011\ntap key6\nafter upd011\n"
      "tap confirm\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_EQ(SpokenIn(run),
            (Ids{IdIn(msgid::kGreeting, "en-gb"), IdIn(msgid::kUpdateStarted, "en-gb"),
                 IdIn(msgid::kLanguageMenu, "en-gb"), IdIn(msgid::kLanguageMenuKeys, "en-gb"),
                 IdIn(msgid::kLanguageChosen, "en-gb"), IdIn(msgid::kLanguageChosen, "en-gb"),
                 IdIn(msgid::kLanguageChosen, "en-gb"), IdIn(msgid::kLanguageChosen, "en-gb"),
                 IdIn(msgid::kMessagesChecking, "en-gb"), IdIn(msgid::kMessagesMismatch, "en-gb"),
                 IdIn(msgid::kUpdateStops, "en-gb"), IdIn(msgid::kHandOver, "en-gb")}));
  EXPECT_TRUE(PrintedInOrder(run.out, {"One version file is missing\n", "Magic Number doesn't match\n"}));
  EXPECT_TRUE(OldSetIntact());
}

enum class Outcome { kDone, kFailedSaid, kFailedSilent };

// One injected fault and all that it should lead to: the printed lines in their order, the spoken
// outcome, the exact list of remounts, and whether the installed set survived.
struct UpdateRow {
  const char* name;
  const char* fault;
  std::vector<std::string> printed;
  Outcome outcome;
  Ids remounts;
  bool oldSetIntact;
};

void PrintTo(const UpdateRow& row, std::ostream* os) { *os << row.name; }

class MessageUpdateFailure : public LanguageRun, public testing::WithParamInterface<UpdateRow> {};

TEST_P(MessageUpdateFailure, IsReportedAsTheRowSays) {
  const UpdateRow& row = GetParam();
  Prepare({"en-gb"});
  s.faults = {row.fault};
  s.keys = "after upd008\ntap confirm\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_TRUE(PrintedInOrder(run.out, row.printed));
  Ids spoken = Spoken(run);
  // Holds for every row, even those that fail before the device is made writable: the writing is
  // announced first.
  EXPECT_TRUE(SaidInOrder(
      spoken, {msgid::kMessagesChecking, msgid::kWritingStarts, msgid::kWritingTakesTime}));
  // The outcome is read from the spoken messages alone. Both flags are compared with the row, so a
  // run that reports success and failure together fails, whichever of the two the row expects.
  bool saidFailure = SaidInOrder(spoken, {msgid::kWritingTakesTime, msgid::kMessagesFailed,
                                          msgid::kUpdateStops, msgid::kHandOver});
  bool saidDone = std::count(spoken.begin(), spoken.end(), msgid::kMessagesDone) == 1;
  EXPECT_EQ(saidFailure, row.outcome == Outcome::kFailedSaid);
  EXPECT_EQ(saidDone, row.outcome == Outcome::kDone);
  // A remount that fails is not in the list: the row with the fault remount:rw expects only ro,
  // and the one with remount:ro only rw.
  EXPECT_EQ(Remounts(run), row.remounts);
  EXPECT_EQ(OldSetIntact(), row.oldSetIntact);
}

// For rows that fail once the device is writable: even then it has to be made read-only again.
const Ids kBoth = {"rw", "ro"};

// The last two values of a row show how far the update came. With no remount the fault struck
// before the device was writable. With both remounts and an intact set it struck before the
// removal, as when the disc vanishes at the remount. With the set no longer intact, old messages
// were already gone. A failed removal is no error for the program, so that row ends as done. The
// names with .new- are those under which the copy first creates an entry in the message folder.
INSTANTIATE_TEST_SUITE_P(
    Rows, MessageUpdateFailure,
    testing::Values(
        UpdateRow{"ReadWriteRemountFails", "remount:rw",
                  {"remount: Device or resource busy\n", "Open file for write: Read-only file system\n",
                   "All files copied\n", "8 error(s)!\n"},
                  Outcome::kFailedSaid, {"ro"}, true},
        UpdateRow{"MessageFolderUnlistable", "opendir:/message", {"dir: Input/output error\n"},
                  Outcome::kFailedSaid, {"rw", "ro"}, true},
        UpdateRow{"RemovalFails", "remove:/message/upd002.m",
                  {"remove: Device or resource busy\n", "All old messages removed\n", "no error!\n"},
                  Outcome::kDone, kBoth, false},
        UpdateRow{"DiscFolderUnlistable", "opendir:/cdrom/en-gb/message", {"chdir: Input/output error\n"},
                  Outcome::kFailedSaid, {}, true},
        // Examined before anything is removed.
        UpdateRow{"EntryCannotBeExamined", "lstat:/cdrom/en-gb/message/new003.m",
                  {"lstat: Input/output error\n"}, Outcome::kFailedSaid, {}, true},
        UpdateRow{"DiscGoneAtTheReadWriteRemount", "disc-vanished:rw",
                  {"chdir: Input/output error\n"}, Outcome::kFailedSaid, kBoth, true},
        UpdateRow{"SourceCannotBeOpened", "open:/cdrom/en-gb/message/new003.m",
                  {"Open file for read: Permission denied\n", "All files copied\n", "3 error(s)!\n"},
                  Outcome::kFailedSaid, kBoth, false},
        UpdateRow{"DestinationCannotBeCreated", "open:/message/.new-new003.m",
                  {"Open file for write: Permission denied\n", "All files copied\n", "3 error(s)!\n"},
                  Outcome::kFailedSaid, kBoth, false},
        UpdateRow{"CopyReadFails", "read-error:/cdrom/en-gb/message/new003.m",
                  {"File new003.m not readable\n", "All files copied\n", "3 error(s)!\n"},
                  Outcome::kFailedSaid, kBoth, false},
        UpdateRow{"CopyWriteFails", "write-error:/message/.new-new003.m",
                  {"File new003.m Rnot writable\n", "All files copied\n", "3 error(s)!\n"},
                  Outcome::kFailedSaid, kBoth, false},
        UpdateRow{"LinkCannotBeRead", "readlink:/cdrom/en-gb/message/link01.m",
                  {"File link01.m is a linkreadlink: Input/output error\n",
                   " and was NOT copied correctly\n", "All files copied\n", "3 error(s)!\n"},
                  Outcome::kFailedSaid, kBoth, false},
        UpdateRow{"LinkCannotBeCreated", "symlink:/message/.new-link01.m",
                  {"File link01.m is a linksymlink: Input/output error\n",
                   " and was NOT copied correctly\n", "All files copied\n", "3 error(s)!\n"},
                  Outcome::kFailedSaid, kBoth, false},
        UpdateRow{"ReadOnlyRemountFails", "remount:ro",
                  {"All files copied\n", "mount read-only: Device or resource busy\n", "no error!\n"},
                  Outcome::kDone, {"rw"}, false}),
    [](const testing::TestParamInfo<UpdateRow>& info) { return info.param.name; });

// A disc set that would empty the device or hold the copy for good is refused before
// anything changes: a language folder or its message folder leading back into the device,
// or an entry that is not a file or a link.
struct RefusedRow {
  const char* name;
  // Empty in the rows that add a linked folder of their own, so that this folder is the only one
  // in the menu and confirming at once chooses it.
  std::vector<std::string> folders;  // language folders of the disc
  // Run after Prepare and before the program starts, to turn the disc into the one to be refused.
  // The lambdas in the rows capture nothing, as a plain function pointer requires.
  void (*disc)(Scenario& s);
  const char* printed;
};

void PrintTo(const RefusedRow& row, std::ostream* os) { *os << row.name; }

class DiscSetRefused : public LanguageRun, public testing::WithParamInterface<RefusedRow> {};

TEST_P(DiscSetRefused, LeavesTheInstalledSet) {
  const RefusedRow& row = GetParam();
  Prepare(row.folders);
  row.disc(s);
  s.keys = "after upd008\ntap confirm\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  EXPECT_TRUE(PrintedInOrder(run.out, {"key Confirm\n", row.printed}));
  Ids spoken = Spoken(run);
  // The refusal comes after the writing was announced, yet with no remount, so the check has to
  // stand between those two steps.
  EXPECT_TRUE(SaidInOrder(spoken, {msgid::kWritingTakesTime, msgid::kMessagesFailed,
                                   msgid::kUpdateStops, msgid::kHandOver}));
  EXPECT_EQ(std::count(spoken.begin(), spoken.end(), msgid::kMessagesDone), 0);
  EXPECT_TRUE(OldSetIntact());
  // Checked here because OldSetIntact leaves this file out.
  EXPECT_EQ(s.Read("/message/version.dat"), "12\n");
  EXPECT_TRUE(Remounts(run).empty());
}

// In both link rows the disc's message folder is the device's own: from /cdrom, nl-be leads to the
// root, and from /cdrom/fr-fr the link leads to /message. The version check then compares
// version.dat with itself and passes, so only the check of the folder's location can stop the
// update. Without it the old messages would be removed from the very folder they are to be copied
// from.
INSTANTIATE_TEST_SUITE_P(
    Rows, DiscSetRefused,
    testing::Values(
        RefusedRow{"LanguageFolderLinksToTheDeviceRoot", {},
                   [](Scenario& s) { ::symlink("..", (s.device + "/cdrom/nl-be").c_str()); },
                   "Dossier hors du disque: /cdrom/nl-be/message\n"},
        RefusedRow{"MessageFolderLinksToTheDevicesMessages", {},
                   [](Scenario& s) {
                     // The language folder itself is real here; only the message folder inside it
                     // is a link.
                     testsupport::MakeDirs(s.device + "/cdrom/fr-fr");
                     ::symlink("../../message", (s.device + "/cdrom/fr-fr/message").c_str());
                   },
                   "Dossier hors du disque: /cdrom/fr-fr/message\n"},
        RefusedRow{"MessageFileIsAFifo", {"en-gb"},
                   [](Scenario& s) {
                     // mkfifo fails if the name exists, so the ordinary file made by Prepare goes
                     // first. Opening a FIFO for reading normally waits for a writer, and here
                     // none would ever come.
                     std::string entry = s.device + "/cdrom/en-gb/message/new003.m";
                     ::unlink(entry.c_str());
                     ::mkfifo(entry.c_str(), 0644);
                   },
                   "Pas un fichier ordinaire: new003.m\n"}),
    [](const testing::TestParamInfo<RefusedRow>& info) { return info.param.name; });

// The simulator keeps the program inside the device folder: a prompt language of "../.."
// or an absolute link on the disc finds nothing of the PC's own files, and names of any
// bytes leave the device log printable JSON.
TEST_F(LanguageRun, DiscNamesStayInsideTheDevice) {
  // From /cdrom, the language ../.. leads to the parent of the device folder. Files with message
  // names are put there, so that a lookup escaping the device would find one and not be logged as
  // missing.
  Prepare({});
  std::string outside = s.device + "/..";
  testsupport::WriteFile(outside + "/spe001.m", "outside the device");
  testsupport::WriteFile(outside + "/upd005.m", "outside the device");
  s.Disc("language.dat", "../..");
  ::symlink((outside + "/upd005.m").c_str(), (s.device + "/cdrom/gener/upd005.m").c_str());
  s.keys = "after upd008\ntap key0\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  std::vector<std::string> files = updatetest::Field(run, "message", "file");
  std::vector<std::string> ids = Spoken(run);
  // Stops the test before the indexing below if fewer than two messages were logged.
  ASSERT_GE(ids.size(), 2u);
  EXPECT_EQ(ids[0], msgid::kGreeting);
  EXPECT_EQ(files[0], "missing");
  EXPECT_EQ(ids[1], msgid::kUpdateStarted);
  EXPECT_EQ(files[1], "missing");
}

TEST_F(LanguageRun, DeviceLogIsPrintableWhateverBytesANameHolds) {
  Prepare({});
  // Each byte is a different trouble for the log: 0xff never occurs in UTF-8, 0x01 is a control
  // character, the quote would end a JSON string, and 0xc3 opens a two-byte sequence that 0x28
  // does not continue. The length is given so that exactly these five bytes are written.
  s.Disc("language.dat", std::string("\xff\x01\"\xc3\x28", 5));
  s.keys = "after upd008\ntap key0\n";
  SimResult run = s.Run();
  ASSERT_TRUE(HandedOver(run)) << run.out << run.err;
  // Without a logged message the loop below could pass without having met the name.
  ASSERT_FALSE(testsupport::LogEvents(run, "message").empty());
  // The test on each character holds whether char is signed or not: a byte such as 0xff is either
  // negative and fails the lower bound, or 255 and fails the upper one.
  for (const std::string& line : run.log)
    for (char c : line)
      EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << int(static_cast<unsigned char>(c)) << " in " << line;
}

}  // namespace
