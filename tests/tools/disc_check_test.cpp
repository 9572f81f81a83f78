// disc-check on small discs made here: two good discs, then one broken thing at a time, each
// expected as the one finding of its kind with its exit status.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "device_folder.h"
#include "disc_signing.h"
#include "gtest/gtest.h"
#include "trust/manifest.h"
#include "messages/message_ids.h"

namespace {

// Builds small discs in temporary device folders, runs the disc-check program on them through the
// shell and searches its report, JSON or text. The makers return a device folder with a good disc
// in cdrom/; a test or a table row then changes something on it, and the run that follows gives
// back exit status and output. Findings are recognised by severity, place and a piece of their
// text. Signed discs are signed first and changed afterwards, so that the manifest describes the
// disc as it was. Where the checker has to agree with the device, the simulator runs on the same
// folder.
void WriteFile(const std::string& path, const std::string& contents) {
  testsupport::MakeDirs(path.substr(0, path.rfind('/')));
  testsupport::WriteFile(path, contents);
}

// Real seconds. When they run out, `timeout` ends the tool and returns 124, which is neither 0 nor
// 1, so a checker that hangs shows as a wrong status. The simulator run in the room test has the
// same limit.
constexpr int kToolSeconds = 60;

struct ToolRun {
  // Stays -1 when the shell did not end by an ordinary exit.
  int status = -1;
  std::string out;
  std::string err;
};

// disc-check on the device's disc with `args`, its output kept beside the device folder.
ToolRun RunDiscCheck(const std::string& device, const std::string& args) {
  // Beside the device folder and not in it, so that the report is no part of what is checked. A
  // second run on the same device overwrites both files.
  const std::string out = device + "/../disc-check.out", err = device + "/../disc-check.err";
  // The shell splits this line unquoted, so the device path and `args` must hold no spaces or
  // shell characters that are not meant as such.
  const std::string command = "timeout " + std::to_string(kToolSeconds) + " " + DISC_CHECK_PATH +
                              " " + device + "/cdrom " + args + " >" + out + " 2>" + err;
  // std::system returns a wait status, not an exit status, hence the macros below. It returns
  // after the tool has ended, so both files are complete when they are read.
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testsupport::ReadFile(out),
          testsupport::ReadFile(err)};
}

ToolRun DiscCheck(const std::string& device, const std::string& extra = "") {
  // With --device the checker knows the player's language, versions, partitions and keys. Tests
  // about a disc for an unknown player call RunDiscCheck without it.
  return RunDiscCheck(device, "--device " + device + " --json " + extra);
}

// ".m": the rate little-endian in bytes 0-1, then ADPCM codes (silence is as good as speech).
std::string Adpcm(int rate = 22050, size_t codes = 256) {
  // 22050 is 0x5622, so the file starts with 0x22 0x56. The head is four bytes long, the last two
  // zero.
  std::string m = {static_cast<char>(rate & 0xFF), static_cast<char>((rate >> 8) & 0xFF), 0, 0};
  return m + std::string(codes, '\0');
}

// MPEG frames with no bits allocated: valid silence for the device's decoder.
struct Frames {
  // Mpeg() copies these numbers into the frame header as they are. A test that changes the
  // version, the layer, the bit rate or the sample rate must also work out `bytes` again, or the
  // next header is not where a decoder looks for it.
  int h1 = 0xFD;         // sync, MPEG-1, Layer II, no CRC
  int bitrateIndex = 8;  // 128 kbit/s
  int rateIndex = 1;     // 48 kHz
  int mode = 3;          // single channel
  int bytes = 384;       // 144000 * 128 / 48000
  int count = 6;
  std::string tag;  // placed after the side information of the first frame
  // Four header bytes, then the 17 bytes of side information that a single-channel MPEG-1 Layer
  // III frame has: the tag starts at byte 21.
  int tagAt = 4 + 17;
};

std::string Mpeg(const Frames& f) {
  std::string out;
  for (int i = 0; i < f.count; ++i) {
    // The zero bytes are the sound data: no bits are allocated to it, which decodes to silence.
    // The header is then written over the first four.
    std::string frame(static_cast<size_t>(f.bytes), '\0');
    frame[0] = '\xFF';
    frame[1] = static_cast<char>(f.h1);
    // For the defaults this is 8 << 4 | 1 << 2 = 0x84. The padding bit stays 0, so that the frames
    // are of equal length.
    frame[2] = static_cast<char>(f.bitrateIndex << 4 | f.rateIndex << 2);
    // Mode 3 becomes 0xC0 and mode 0, stereo, becomes 0x00.
    frame[3] = static_cast<char>(f.mode << 6);
    // Replaces as many bytes as the tag has, so the frame keeps its length and the second header
    // stays in its place.
    if (i == 0 && !f.tag.empty()) frame.replace(static_cast<size_t>(f.tagAt), f.tag.size(), f.tag);
    out += frame;
  }
  return out;
}

// Sets bit rate and frame length together on a copy; the caller must give a pair that fits. At 48
// kHz in Layer II, index 4 is 64 kbit/s and 144000 * 64 / 48000 = 192 bytes, and index 1 is 32
// kbit/s with 96 bytes.
Frames Half(Frames f, int bitrateIndex, int bytes) {
  f.bitrateIndex = bitrateIndex;
  f.bytes = bytes;
  return f;
}

// Every prompt of every run in gener/, the menu's own prompt in each folder, number words.
std::string GoodLanguageDisc() {
  const std::string device = testsupport::MakeDeviceFolder();
  const std::string disc = device + "/cdrom";
  // With every prompt in gener/, a prompt missing from a language folder is still found, so a test
  // can remove or add one file without a second finding.
  for (const auto& message : msgid::kMessageIds)
    WriteFile(disc + "/gener/" + message.id + ".m", Adpcm());
  // The number words 0 to 99 are files named by six digits: 17 is gener/000017.m.
  for (int n = 0; n < 100; ++n) {
    char id[12];  // room for any int, as the compiler asks
    std::snprintf(id, sizeof id, "%06d", n);
    WriteFile(disc + "/gener/" + id + ".m", Adpcm());
  }
  for (const char* folder : {"en-gb", "fr-fr"}) {
    // In the language folder itself, where it is the prompt that the language menu plays for this
    // folder; gener/ gets a file of the folder's name besides.
    WriteFile(disc + "/" + folder + "/upd011.m", Adpcm());
    WriteFile(disc + "/gener/" + folder + ".m", Adpcm());
    // Both sets carry the version that the device gets below. A set with another number is
    // refused, which one of the broken cases relies on.
    WriteFile(disc + "/" + folder + "/message/version.dat", "0007\n");
    // The link made next, msg000.m, leads to this file by a relative name inside the set, so the
    // good disc also covers a message link that is allowed.
    WriteFile(disc + "/" + folder + "/message/msg001.m", Adpcm());
    ::symlink("msg001.m", (disc + "/" + folder + "/message/msg000.m").c_str());
  }
  WriteFile(device + "/message/version.dat", "0007\n");
  // The player speaks en-gb. The disc has no language.dat of its own, so with --device this
  // decides which folder's prompts are looked up.
  WriteFile(device + "/language.dat", "en-gb\n");
  return device;
}

std::string GoodFirmwareDisc() {
  // Everything of the language disc stays. The files added under kel/ are what turns the run into
  // a firmware run.
  const std::string device = GoodLanguageDisc();
  const std::string kel = device + "/cdrom/kel";
  WriteFile(kel + "/version.dat", "2.3.17\n");
  // The sizes cover the rounding to flash blocks of 65536 bytes: 1000 bytes take one block, 70000
  // take two, and the root image fills three exactly. The partitions of the device folder have
  // four blocks, so all of them fit.
  WriteFile(kel + "/flh0", std::string(1000, 'b'));
  WriteFile(kel + "/flh1", std::string(70000, 'k'));
  WriteFile(kel + "/update.img", std::string(3 * 65536, 'r'));
  WriteFile(device + "/cdrom/serial.dat", "42-1000-00000\n");
  // Newer than the disc's 2.3.17, so the run includes the question whether to go on with an older
  // version.
  WriteFile(device + "/kel/version.dat", "2.4.0\n");
  return device;
}

bool HasFinding(const std::string& json, const std::string& severity, const std::string& where,
                const std::string& text) {
  // Relies on the form of the report: severity first, then place, one space after each colon. The
  // closing quote makes the place an exact match, so "kel/flh1" does not match a longer path.
  const std::string head = "{\"severity\": \"" + severity + "\", \"where\": \"" + where + "\"";
  // Goes on after a finding with other text, since one place can have several findings of the same
  // severity.
  for (size_t at = json.find(head); at != std::string::npos; at = json.find(head, at + 1)) {
    // A finding takes one line, so the text must stand before the next line break. On a last line
    // without one, find returns npos and substr takes the rest.
    const std::string line = json.substr(at, json.find('\n', at) - at);
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

int Count(const std::string& json, const std::string& severity) {
  int n = 0;
  const std::string key = "\"severity\": \"" + severity + "\"";
  // Counts findings of one severity, whatever their place. It is 0 for an empty report as well, so
  // a test that expects 0 also checks the exit status.
  for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) ++n;
  return n;
}

TEST(DiscCheck, GoodDiscsPassAndShowTheirRun) {
  using Maker = std::string (*)();
  // The pairs name Maker because an initializer list needs one element type, and the two functions
  // must become pointers of the same type.
  for (auto [make, run] : {std::pair<Maker, const char*>{GoodLanguageDisc, "language"},
                           std::pair<Maker, const char*>{GoodFirmwareDisc, "firmware"}}) {
    const ToolRun result = DiscCheck(make());
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(Count(result.out, "error") + Count(result.out, "warning"), 0) << result.out;
    EXPECT_NE(result.out.find(std::string("\"run\": \"") + run + "\""), std::string::npos);
  }
  // A new disc, since the loop did not keep its reports.
  const ToolRun firmware = DiscCheck(GoodFirmwareDisc());
  // The disc's version 2.3.17 is said with the words 2, 3 and 17; the serial entry says digits.
  for (const char* word : {"\"000017\"", "\"000009\"", "\"upd998\"", "\"upd015\""})
    EXPECT_NE(firmware.out.find(word), std::string::npos) << word;
  EXPECT_NE(firmware.out.find("2.3.17"), std::string::npos);
  EXPECT_NE(firmware.out.find("newer, the user is asked"), std::string::npos);
  const ToolRun language = DiscCheck(GoodLanguageDisc());
  EXPECT_NE(language.out.find("{\"fr-fr\": \"fr-fr/upd011.m\"}"), std::string::npos)
      << language.out;
  EXPECT_NE(language.out.find("{\"gener\": \"gener/fr-fr.m\"}"), std::string::npos);
}

// Scripts read the facts as fields, not out of the prose; how long each prompt file plays is
// what the device's decoder makes of it (an ADPCM code a sample, six MPEG frames of 1152 at
// 48 kHz), so that a script can wait for a prompt to end.
TEST(DiscCheck, JsonGivesTheFactsAsFields) {
  const std::string device = GoodFirmwareDisc();
  ::unlink((device + "/cdrom/gener/upd010.m").c_str());
  // This one is found in en-gb/ before the file of the same id in gener/. The prompt removed above
  // has no file left in either folder and is reported as null.
  WriteFile(device + "/cdrom/en-gb/upd005.mp2", Mpeg(Frames{}));
  const std::string json = DiscCheck(device).out;
  // 0.023 s is 512 samples at 22050 Hz, two from each of the 256 bytes that Adpcm() puts after its
  // head; 0.144 s is 6 * 1152 / 48000. The three blocks of the root image are 196608 bytes, and
  // its partition of four has 262144.
  for (const char* field :
       {"\"versions\": {\"disc\": \"2.3.17\", \"device\": \"2.4.0\"}",
        "\"gener/upd009.m\": 0.023", "\"en-gb/upd005.mp2\": 0.144",
        "\"disc_language\": null, \"serial_file\": \"serial.dat\"",
        "{\"path\": \"kel/update.img\", \"partition\": 2, \"bytes\": 196608, \"blocks\": 3, "
        "\"partition_bytes\": 262144, \"partition_bytes_assumed\": false}",
        "{\"path\": \"kel/flh0\", \"partition\": 0, \"bytes\": 1000, \"blocks\": 1, ",
        "\"prompt_files\": {\n  \"en-gb\": {", "\"upd010\": null", "\"upd009\": \"gener/upd009.m\""})
    EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;

  const std::string languageDisc = GoodLanguageDisc();
  WriteFile(languageDisc + "/cdrom/language.dat", "fr-fr");
  // Without --device nothing is known of the player, and this disc has no kel/ folder, so both
  // versions are null and the list of images is empty.
  const std::string language = RunDiscCheck(languageDisc, "--json").out;
  for (const char* field : {"\"versions\": {\"disc\": null, \"device\": null}", "\"images\": []",
                            "\"disc_language\": \"fr-fr\", \"serial_file\": null",
                            "\"message_sets\": {\"", "\"en-gb\": 7", "\"fr-fr\": 7",
                            "\"prompt_files\": {\n", "\"fr-fr\": {\"spe001\": \"gener/spe001.m\""})
    EXPECT_NE(language.find(field), std::string::npos) << field << "\n" << language;
}

TEST(DiscCheck, RunIsTheOneTheDeviceStarts) {
  struct Case {
    const char* file;
    const char* run;
    const char* prompt;  // a prompt only that run says
  };
  // The marker file is added to a full firmware disc, so each row also shows that this run goes
  // before the firmware run.
  for (const Case& c : {Case{"erase.dat", "erase", msgid::kEraseQuestion},
                        Case{"serialonly.dat", "serial-only", msgid::kSerialSix}}) {
    const std::string device = GoodFirmwareDisc();
    // Both marker files get a serial number as their contents; the run is chosen by the file's
    // name.
    WriteFile(device + "/cdrom/" + c.file, "42-1000-00000\n");
    const ToolRun result = DiscCheck(device);
    EXPECT_NE(result.out.find(std::string("\"run\": \"") + c.run + "\""), std::string::npos)
        << c.file;
    EXPECT_NE(result.out.find(std::string("\"id\": \"") + c.prompt + "\""), std::string::npos);
    EXPECT_EQ(result.out.find("\"id\": \"upd007\""), std::string::npos) << "not a language run";
  }
}

// `disc` makes a new device folder for the row, and `breakIt` gets the path of its cdrom/ folder.
// `where` is relative to the disc, and `text` is a piece of the finding as it stands in the JSON,
// escapes included. The severity also decides the exit status that is expected.
struct BrokenCase {
  const char* name;
  std::function<std::string()> disc;
  std::function<void(const std::string& cdrom)> breakIt;
  const char* severity;
  const char* where;
  const char* text;
};

// A message file larger than the room of the device folder's file system, sparse: it takes no
// room on the disc folder, and the device's own rule, given that room, refuses the set.
void LargerThanTheRoom(const std::string& path) {
  struct statvfs fs;
  // ASSERT needs a function that returns void. Its failure ends this helper and not the test that
  // called it.
  ASSERT_EQ(::statvfs(path.substr(0, path.rfind('/')).c_str(), &fs), 0);
  // The room an ordinary user has, f_bavail units of f_frsize bytes, plus 1 GiB, so the file stays
  // too large when other programs free some space during the test.
  const off_t bytes =
      static_cast<off_t>(fs.f_bavail) * static_cast<off_t>(fs.f_frsize) + (off_t{1} << 30);
  WriteFile(path, "");
  // Extending an empty file leaves a hole of that size: stat reports the full length while no
  // blocks are used.
  ASSERT_EQ(::truncate(path.c_str(), bytes), 0) << path;
}

void Fifo(const std::string& path) {
  ::unlink(path.c_str());
  // mkfifo fails when the name exists, so the file of the good disc is removed first. Where there
  // was none, the unlink does nothing.
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

const std::vector<BrokenCase>& BrokenCases() {
  // The rows hold functions, so no disc is made until a test calls them. Two rows depend on exact
  // lengths: the image of 4 * 65536 + 1 bytes is one byte more than its partition, and the serial
  // number with a NUL is given as 14 bytes, because a plain literal would end at the NUL. That
  // literal is split after \0 so that the digits behind it do not become part of the escape.
  static const std::vector<BrokenCase> cases = {
      {"missing prompt", GoodLanguageDisc,
       [](auto d) { ::unlink((d + "/gener/upd007.m").c_str()); }, "error", "prompt upd007",
       "missing in en-gb/ and in gener/"},
      {"rate the sound device will not take", GoodLanguageDisc,
       [](auto d) { WriteFile(d + "/en-gb/upd005.m", Adpcm(65535)); }, "error", "en-gb/upd005.m",
       "plays it at 48000 Hz: wrong pitch"},
      {"rate 0", GoodLanguageDisc, [](auto d) { WriteFile(d + "/gener/upd005.m", Adpcm(0)); },
       "error", "gener/upd005.m", "keeps the rate"},
      {"short .m", GoodLanguageDisc, [](auto d) { WriteFile(d + "/gener/upd008.m", "\x22\x56"); },
       "error", "gener/upd008.m", "silent"},
      {"message-set version not a number", GoodLanguageDisc,
       [](auto d) { WriteFile(d + "/en-gb/message/version.dat", "v7\n"); }, "error",
       "en-gb/message/version.dat", "the device reads 0"},
      {"message-set version missing", GoodLanguageDisc,
       [](auto d) { ::unlink((d + "/fr-fr/message/version.dat").c_str()); }, "error",
       "fr-fr/message/version.dat", "installs nothing"},
      {"message set of another version", GoodLanguageDisc,
       [](auto d) { WriteFile(d + "/fr-fr/message/version.dat", "0008\n"); }, "error",
       "fr-fr/message/version.dat", "refuses to install"},
      {"message set of its version file only", GoodLanguageDisc,
       [](auto d) {
         // Both must go, since msg000.m is a link to msg001.m and would be left leading nowhere.
         for (const char* name : {"msg000.m", "msg001.m"})
           ::unlink((d + "/en-gb/message/" + name).c_str());
       },
       "error", "en-gb/message", "holds no message file"},
      {"message set whose only sound the device does not copy", GoodLanguageDisc,
       [](auto d) {
         for (const char* name : {"msg000.m", "msg001.m"})
           ::unlink((d + "/fr-fr/message/" + name).c_str());
         // These two names belong to a set but do not count as messages, so the set still holds
         // none.
         for (const char* name : {"language.dat", "manual.dat"})
           WriteFile(d + "/fr-fr/message/" + name, "fr-fr\n");
         WriteFile(d + "/fr-fr/message/msg01.m", Adpcm());  // a five-character id
       },
       "error", "fr-fr/message", "holds no message file"},
      {"message set larger than the device's room", GoodLanguageDisc,
       [](auto d) { LargerThanTheRoom(d + "/fr-fr/message/msg002.m"); }, "error", "fr-fr/message",
       "does not fit the device's root file system"},
      {"message link to a device file", GoodLanguageDisc,
       [](auto d) { ::symlink("/dev/flh0", (d + "/en-gb/message/msg002.m").c_str()); }, "error",
       "en-gb/message/msg002.m", "leads to /dev/flh0"},
      {"message link to ..", GoodLanguageDisc,
       [](auto d) { ::symlink("..", (d + "/en-gb/message/msg002.m").c_str()); }, "error",
       "en-gb/message/msg002.m", "leads to / "},
      {"message link to itself", GoodLanguageDisc,
       [](auto d) { ::symlink("msg002.m", (d + "/en-gb/message/msg002.m").c_str()); }, "error",
       "en-gb/message/msg002.m", "loop"},
      {"message links in a ring", GoodLanguageDisc,
       [](auto d) {
         ::symlink("msg003.m", (d + "/fr-fr/message/msg002.m").c_str());
         ::symlink("msg002.m", (d + "/fr-fr/message/msg003.m").c_str());
       },
       "error", "fr-fr/message/msg002.m", "loop"},
      {"message link to a file the set does not install", GoodLanguageDisc,
       [](auto d) { ::symlink("msg009.m", (d + "/en-gb/message/msg002.m").c_str()); }, "error",
       "en-gb/message/msg002.m", "leads to /message/msg009.m"},
      {"folder named like a message in a message set", GoodLanguageDisc,
       [](auto d) { testsupport::MakeDirs(d + "/en-gb/message/msg009.m"); }, "error",
       "en-gb/message/msg009.m", "refuses the whole set"},
      {"message set's language.dat linked to a device file", GoodLanguageDisc,
       [](auto d) { ::symlink("/dev/flh0", (d + "/fr-fr/message/language.dat").c_str()); },
       "error", "fr-fr/message/language.dat", "leads to /dev/flh0"},
      {"language.dat leaving the disc", GoodLanguageDisc,
       [](auto d) { WriteFile(d + "/language.dat", "../.."); }, "error", "language.dat",
       "outside the disc"},
      {"language folder linked to ..", GoodLanguageDisc,
       [](auto d) { ::symlink("..", (d + "/de-de").c_str()); }, "error", "de-de",
       "wipes the device's messages"},
      {"link leaving the disc", GoodLanguageDisc,
       [](auto d) {
         ::unlink((d + "/gener/upd026.m").c_str());
         ::symlink("/etc/hostname", (d + "/gener/upd026.m").c_str());
       },
       "error", "gener/upd026.m", "leads to /etc/hostname"},
      {"language folder named like a pause", GoodLanguageDisc,
       [](auto d) { WriteFile(d + "/Pt-br/upd011.m", Adpcm()); }, "error", "Pt-br", "pause"},
      {"fifo on the disc", GoodLanguageDisc, [](auto d) { Fifo(d + "/gener/notes"); }, "error",
       "gener/notes", "neither a regular file"},
      {"language.dat that is a fifo", GoodLanguageDisc, [](auto d) { Fifo(d + "/language.dat"); },
       "error", "language.dat", "neither a regular file"},
      {"message link too long", GoodLanguageDisc,
       [](auto d) {
         ::symlink(std::string(40, 'x').c_str(), (d + "/en-gb/message/msg002.m").c_str());
       },
       "error", "en-gb/message/msg002.m", "keeps only 31"},
      {"variable bit rate", GoodLanguageDisc,
       [](auto d) {
         Frames f;
         // Six frames at 128 kbit/s, six at 64 and six at 128 again: 18 in all, of which the 12 at
         // the first rate are decoded.
         WriteFile(d + "/en-gb/upd007.mp2", Mpeg(f) + Mpeg(Half(f, 4, 192)) + Mpeg(f));
       },
       "error", "en-gb/upd007.mp2",
       "decodes only the frames of the first bit rate (128 kbit/s), 12 of 18"},
      {"sample rate change", GoodLanguageDisc,
       [](auto d) {
         Frames f, slow;
         slow.rateIndex = 2;  // 32 kHz
         // 144000 * 128 / 32000 = 576, so the frames after the change are whole and the rate is
         // all that is wrong with them.
         slow.bytes = 576;
         WriteFile(d + "/en-gb/upd007.mp2", Mpeg(f) + Mpeg(slow));
       },
       "error", "en-gb/upd007.mp2", "sample rate changes"},
      {"MPEG-2.5", GoodLanguageDisc,
       [](auto d) {
         Frames f;
         // 0xE5 is 111 00 10 1 in bits: the end of the sync, version 00, Layer II, no CRC. With
         // this version, rate index 1 means 12000 Hz, which gives frames of 768 bytes.
         f.h1 = 0xE5;                    // version bits 00
         f.bytes = 144000 * 64 / 12000;  // index 8 is 64 kbit/s at the half rates
         WriteFile(d + "/en-gb/upd007.mp2", Mpeg(f));
       },
       "error", "en-gb/upd007.mp2", "MPEG-2.5 (12000 Hz): the device finds no frame"},
      {"free format", GoodLanguageDisc,
       [](auto d) { WriteFile(d + "/en-gb/upd007.mp2", Mpeg(Half(Frames{}, 0, 300))); }, "error",
       "en-gb/upd007.mp2", "free format"},
      {"false frame header before the stream", GoodLanguageDisc,
       [](auto d) {
         // Two 32 kbit/s headers the device takes for a stream, then noise, then the stream.
         Frames lure = Half(Frames{}, 1, 96);
         // Two headers 96 bytes apart are enough to look like a stream. They take 192 bytes and
         // the filler 100, so the real stream starts at byte 292.
         lure.count = 2;
         WriteFile(d + "/en-gb/upd007.mp2", Mpeg(lure) + std::string(100, '\x55') + Mpeg(Frames{}));
       },
       "error", "en-gb/upd007.mp2", "false frame header at byte 0"},
      {"not MPEG at all", GoodLanguageDisc,
       [](auto d) { WriteFile(d + "/en-gb/upd007.mp3", "this is text, not sound\n"); }, "error",
       "en-gb/upd007.mp3", "no MPEG audio frame"},
      {"channel change", GoodLanguageDisc,
       [](auto d) {
         Frames stereo;
         // Bit rate and sample rate stay the same, so the frame length does too. The first six
         // frames are mono, which makes frame 7 the first that differs.
         stereo.mode = 0;
         WriteFile(d + "/en-gb/upd007.mp2", Mpeg(Frames{}) + Mpeg(stereo));
       },
       "warning", "en-gb/upd007.mp2", "channel count changes at frame 7"},
      {"encoder's information frame", GoodLanguageDisc,
       [](auto d) {
         Frames f;
         f.h1 = 0xFB;         // Layer III
         // The bit rate tables differ by layer: index 8 would be 112 kbit/s here. At 128 kbit/s
         // the default of 384 bytes is still right.
         f.bitrateIndex = 9;  // 128 kbit/s in Layer III
         f.tag = "Info";
         // The tag goes into the first frame alone. That frame carries no sound, and it plays as
         // 1152 / 48000 s = 24 ms of silence.
         WriteFile(d + "/en-gb/upd007.mp3", Mpeg(f));
       },
       "warning", "en-gb/upd007.mp3", "24 ms of silence"},
      {"version of two numbers", GoodFirmwareDisc,
       [](auto d) { WriteFile(d + "/kel/version.dat", "2.3\n"); }, "error", "kel/version.dat",
       "the device reads it as 2.3.0"},
      {"serial number not in its places", GoodFirmwareDisc,
       [](auto d) { WriteFile(d + "/serial.dat", "4-21000-00000\n"); }, "error", "serial.dat",
       "does not start with 2 digits"},
      {"serial number with a NUL for its separator", GoodFirmwareDisc,
       [](auto d) { WriteFile(d + "/serial.dat", std::string("42\0" "1000-00000\n", 14)); },
       "error", "serial.dat", "\\\\x00"},
      {"serial number the device does not take", GoodFirmwareDisc,
       [](auto d) { WriteFile(d + "/serial.dat", "ab-cdef-ghijk\n"); }, "error", "serial.dat",
       "keeps its own number"},
      {"image larger than its partition", GoodFirmwareDisc,
       [](auto d) { WriteFile(d + "/kel/update.img", std::string(4 * 65536 + 1, 'r')); }, "error",
       "kel/update.img", "larger than its partition"},
      {"root image a link to nothing", GoodFirmwareDisc,
       [](auto d) {
         ::unlink((d + "/kel/update.img").c_str());
         ::symlink("update-2.3.17.img", (d + "/kel/update.img").c_str());
       },
       "error", "kel/update.img", "leads nowhere: the device sees no root image"},
      {"root image a link to itself", GoodFirmwareDisc,
       [](auto d) {
         ::unlink((d + "/kel/update.img").c_str());
         ::symlink("update.img", (d + "/kel/update.img").c_str());
       },
       "error", "kel/update.img", "loop: the device sees no root image"},
      {"image that is a fifo", GoodFirmwareDisc, [](auto d) { Fifo(d + "/kel/flh1"); }, "error",
       "kel/flh1", "not a regular file"},
  };
  return cases;
}

TEST(DiscCheck, EachBrokenThingIsFound) {
  for (const BrokenCase& c : BrokenCases()) {
    SCOPED_TRACE(c.name);
    // A new disc for each row, so that no change carries over to the next one.
    const std::string device = c.disc();
    c.breakIt(device + "/cdrom");
    const ToolRun result = DiscCheck(device);
    // An error gives exit status 1; a warning leaves it at 0.
    EXPECT_EQ(result.status, std::string(c.severity) == "error" ? 1 : 0);
    EXPECT_TRUE(HasFinding(result.out, c.severity, c.where, c.text)) << result.out;
  }
}

// disc-check --device and the device agree on whether a message set fits the room the device
// folder's file system has left: the device, run on that same folder, refuses the set exactly
// when disc-check says it does not fit.
TEST(DiscCheck, RoomVerdictIsTheDevices) {
  for (bool larger : {false, true}) {
    SCOPED_TRACE(larger ? "larger than the room" : "fits");
    const std::string device = GoodLanguageDisc();
    // The set of en-gb, because that is the language chosen in the run below.
    if (larger) LargerThanTheRoom(device + "/cdrom/en-gb/message/msg002.m");
    const ToolRun check = DiscCheck(device);
    const bool checkRefuses =
        HasFinding(check.out, "error", "en-gb/message", "does not fit the device's root file system");
    // This fact is reported in both cases, whether the set fits or not.
    EXPECT_NE(check.out.find("room for message set en-gb"), std::string::npos) << check.out;

    const std::string keys = device + "/../keys.txt";
    // Waits for prompt upd008 and then presses confirm once, which accepts the language offered.
    // The controller has to be "ready" here, unlike in the runs that end without a key.
    testsupport::WriteFile(keys, "after upd008\ntap confirm\n");
    const testsupport::SimResult run = testsupport::RunSim(
        device, {"--keys", keys, "--speed", "20", "--controller", "ready"}, kToolSeconds);
    // The main application's line shows that the run went on to its end, so that a missing refusal
    // below is not just a run that stopped early.
    ASSERT_NE(run.out.find("kel1 started:"), std::string::npos) << run.out << run.err;
    const bool deviceRefuses = run.out.find("Pas assez de place: ") != std::string::npos;
    EXPECT_EQ(checkRefuses, larger) << check.out;
    EXPECT_EQ(deviceRefuses, checkRefuses) << run.out;
    // A refused set leaves nothing behind: msg001.m, which would fit by itself, is not copied
    // either.
    EXPECT_EQ(testsupport::Exists(device + "/message/msg001.m"), !larger);
  }
}

// A byte a control file should not hold is shown, in the text report as in JSON, and does not
// cut the line it is on.
TEST(DiscCheck, ControlFileBytesAreShownEscaped) {
  const std::string device = GoodFirmwareDisc();
  // The length is given because the NUL would end a plain literal: six characters of version, the
  // NUL, 0x7F, "!" and the line break make 10.
  WriteFile(device + "/cdrom/kel/version.dat", std::string("2.3.17\0\x7f!\n", 10));
  const std::string text = RunDiscCheck(device, "").out;
  EXPECT_NE(text.find("\"2.3.17\\x00\\x7f!\\n\")"), std::string::npos) << text;
  const std::string json = DiscCheck(device).out;
  // The same text as above after JSON escaping: each backslash is doubled and each quote has one
  // in front.
  EXPECT_NE(json.find("\\\"2.3.17\\\\x00\\\\x7f!\\\\n\\\")"), std::string::npos) << json;
}

// Without a language.dat each player speaks its own language: one set to a language the disc
// has no folder for hears only what gener/ holds.
TEST(DiscCheck, DiscWithoutPromptLanguageSaysWhichLanguagesItCovers) {
  const std::string device = GoodLanguageDisc();
  const std::string disc = device + "/cdrom";
  // Without --device the checker cannot know the player's language and has to judge the disc for
  // any of them.
  const ToolRun covered = RunDiscCheck(device, "--json");
  EXPECT_EQ(covered.status, 0) << covered.out;
  EXPECT_EQ(Count(covered.out, "warning"), 0) << "gener/ holds every prompt:\n" << covered.out;

  // Moves the prompts out of gener/ into both language folders. A player set to one of these
  // languages still hears them all; one set to another language hears none, hence "0 of" below.
  for (const auto& message : msgid::kMessageIds) {
    ::unlink((disc + "/gener/" + message.id + ".m").c_str());
    for (const char* folder : {"en-gb", "fr-fr"})
      WriteFile(disc + "/" + folder + "/" + message.id + ".m", Adpcm());
  }
  const ToolRun folders = RunDiscCheck(device, "--json");
  EXPECT_EQ(folders.status, 0) << folders.out;
  EXPECT_TRUE(HasFinding(folders.out, "warning", "language.dat", "hears only 0 of")) << folders.out;
  EXPECT_TRUE(HasFinding(folders.out, "warning", "language.dat", "en-gb, fr-fr"));
  // The device folder says en-gb, which the disc has a folder for, so the warning goes away.
  const ToolRun oneDevice = DiscCheck(device);
  EXPECT_EQ(Count(oneDevice.out, "warning"), 0) << "--device says the language:\n" << oneDevice.out;
}

bool HaveTool(const char* name) {
  // `command -v` is part of the shell and returns 0 when the program is found.
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A good prompt as make-disc codes it: a sox tone through lame, MPEG-2 Layer III mono.
std::string LameMp3(const std::string& folder) {
  const std::string wav = folder + "/tone.wav", mp3 = folder + "/tone.mp3";
  // The sample rate of 22050 Hz makes lame write MPEG-2. -t leaves out its information frame,
  // which would bring the warning about silence at the start, and --cbr keeps to one bit rate,
  // since a change of it is an error.
  const std::string command = "sox -n -r 22050 -c 1 -b 16 " + wav +
                              " synth 0.5 sine 440 && lame --quiet --cbr -t -m m -b 32 " + wav +
                              " " + mp3;
  // A failure is recorded here but the function goes on; the caller stops when the file that it
  // gets back is empty.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return testsupport::ReadFile(mp3);
}

// Bytes that lay MPEG-2.5 frame headers one frame apart: an encoder's stream to a reader
// that takes MPEG-2.5, none to the device.
std::string Mpeg25Lookalike() {
  // 4608000 / 11025 is 417.96, cut to 417. The header has no padding bit, so a reader expects the
  // next one exactly 417 bytes on, and the 4 + 413 bytes below put it there.
  constexpr int kBytes = 72 * 64000 / 11025;  // Layer III, 64 kbit/s, 11025 Hz
  std::string out;
  for (int i = 0; i < 3; ++i) out += std::string("\xFF\xE3\x80\xC0", 4) + std::string(kBytes - 4, '\x11');
  return out;
}

std::string Noise(size_t bytes, uint32_t seed) {
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    // The multiplication wraps at 32 bits as unsigned arithmetic does. A fixed seed gives the same
    // bytes in each run, so a failure can be repeated.
    seed = seed * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the low bits of such a generator repeat after a short while.
    out += static_cast<char>(seed >> 16);
  }
  return out;
}

// The device skips bytes until the frames it takes; a prompt is judged by what it then plays.
TEST(DiscCheck, JunkBeforeAGoodMp3IsSkippedAsTheDeviceSkipsIt) {
  if (!HaveTool("sox") || !HaveTool("lame")) GTEST_SKIP() << "sox or lame missing";
  const std::string good = LameMp3(testsupport::MakeTestFolder("disc-check-mp3"));
  ASSERT_FALSE(good.empty());
  struct Junk {
    const char* name;
    std::string bytes;
  };
  // The header with a zero byte is given with its length of 4, since the literal would end at that
  // byte. Its bit rate index is 0, which means free format.
  for (const Junk& junk : {Junk{"text", "notes of the recording session\n"},
                           Junk{"a free-format header", std::string("\xFF\xFB\x00\xC4", 4) +
                                                            std::string(200, '\0')},
                           Junk{"MPEG-2.5 look-alike frames", Mpeg25Lookalike()},
                           Junk{"noise", Noise(700, 7)}, Junk{"more noise", Noise(3000, 1)}}) {
    SCOPED_TRACE(junk.name);
    const std::string device = GoodLanguageDisc();
    WriteFile(device + "/cdrom/en-gb/upd007.mp3", junk.bytes + good);
    const ToolRun result = DiscCheck(device);
    EXPECT_EQ(result.status, 0) << result.out;
    // No finding of any severity for this file, not even a warning about what was skipped.
    EXPECT_EQ(result.out.find("\"where\": \"en-gb/upd007.mp3\""), std::string::npos) << result.out;
    // Shows that the prompt was found in this file, so the missing finding does not come from the
    // checker falling back to gener/.
    EXPECT_NE(result.out.find("\"en-gb\": \"en-gb/upd007.mp3\""), std::string::npos);
  }
}

void Sparse(const std::string& path, off_t bytes) {
  ::unlink(path.c_str());
  // The old file or link was removed first, so this makes a new file and does not write through a
  // link.
  WriteFile(path, "");
  ASSERT_EQ(::truncate(path.c_str(), bytes), 0) << path;
}

void Link(const std::string& target, const std::string& path) {
  ::unlink(path.c_str());
  // Target first, then the place of the link, as in ln -s. symlink does not replace an existing
  // name, and the unlink before it does not remove a folder: a row that replaces a folder calls
  // remove_all itself.
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

// As in BrokenCase, a maker and a change to its cdrom/ folder. There is no expected finding, since
// these rows ask for a whole report and leave open what it says.
struct HostileCase {
  const char* name;
  std::function<std::string()> disc;
  std::function<void(const std::string& cdrom)> makeHostile;
};

// Discs made to trip the checker up: it must open nothing that blocks, read no huge file whole,
// follow no loop for ever, and still end with a whole report.
TEST(DiscCheck, HostileDiscsGetAReport) {
  // The length that stat reports; the files made with it use no disk blocks. Reading one to its
  // end would run into the time limit.
  constexpr off_t kTiB = off_t{1} << 40;
  const std::vector<HostileCase> cases = {
      {"fifo for serial.dat", GoodFirmwareDisc, [](auto d) { Fifo(d + "/serial.dat"); }},
      {"fifo for version.dat", GoodFirmwareDisc, [](auto d) { Fifo(d + "/kel/version.dat"); }},
      {"fifo for a prompt", GoodLanguageDisc, [](auto d) { Fifo(d + "/gener/upd005.mp3"); }},
      {"fifo in a message set", GoodLanguageDisc, [](auto d) { Fifo(d + "/en-gb/message/msg005.m"); }},
      {"fifo for a message set's version", GoodLanguageDisc,
       [](auto d) { Fifo(d + "/en-gb/message/version.dat"); }},
      {"fifo for a message folder", GoodLanguageDisc,
       [](auto d) {
         // Fifo() removes a file but not a folder, so the message folder has to go first.
         std::filesystem::remove_all(d + "/fr-fr/message");
         Fifo(d + "/fr-fr/message");
       }},
      {"sparse root image of a tebibyte", GoodFirmwareDisc,
       [=](auto d) { Sparse(d + "/kel/update.img", kTiB); }},
      {"sparse prompt of a tebibyte", GoodLanguageDisc,
       [=](auto d) { Sparse(d + "/gener/upd005.mp3", kTiB); }},
      {"sparse control files", GoodFirmwareDisc,
       [=](auto d) {
         for (const char* name : {"serial.dat", "kel/version.dat", "en-gb/message/version.dat"})
           Sparse(d + "/" + name, kTiB);
       }},
      {"device files behind links", GoodFirmwareDisc,
       [](auto d) {
         // These links end at devices that give bytes without end, so a reader that waits for the
         // end of the file does not come back.
         Link("/dev/zero", d + "/kel/flh0");
         Link("/dev/urandom", d + "/language.dat");
         Link("/dev/zero", d + "/gener/upd005.mp3");
         Link("/dev/zero", d + "/en-gb/message/msg001.m");
       }},
      {"link loops", GoodLanguageDisc,
       [](auto d) {
         // A walk that follows this link comes back into gener/ at every level, and `sub` below
         // does the same by way of the parent folder.
         Link(".", d + "/gener/here");
         Link("de-de", d + "/de-de");
         Link("../fr-fr", d + "/en-gb/message/msg002.m");
         Link("upd005.m", d + "/gener/upd005.mp3");
         Link("../gener", d + "/gener/sub");
       }},
      {"message folder a link to the device's own", GoodLanguageDisc,
       [](auto d) {
         std::filesystem::remove_all(d + "/fr-fr/message");
         // An absolute target: on the device it is the folder that the set would be installed
         // into.
         Link("/message", d + "/fr-fr/message");
       }},
      {"folders two hundred deep", GoodLanguageDisc,
       [](auto d) {
         std::string path = d + "/gener";
         for (int i = 0; i < 200; ++i) path += "/d";
         testsupport::MakeDirs(path);
       }},
      {"odd names", GoodLanguageDisc,
       [](auto d) {
         // Names that could spoil a report: a line break, an escape sequence that clears a
         // terminal, bytes that are not UTF-8, and further down a name of 250 characters and a
         // link target of 4000. Two of them are folders of five bytes with a dash in the third
         // place or the fourth, close to a language code.
         WriteFile(d + "/gener/line\nend.m", Adpcm());
         WriteFile(d + "/gener/\x1b[2Jclear", "");
         WriteFile(d + "/gener/\xff\xfe.mp3", "");
         WriteFile(d + "/e\n-gb/upd011.m", Adpcm());
         WriteFile(d + "/\xff\xfe-ab/upd011.m", Adpcm());  // not UTF-8
         WriteFile(d + "/gener/" + std::string(250, 'n'), "");
         Link(std::string(4000, 'x'), d + "/en-gb/message/msg003.m");
       }},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string device = c.disc();
    c.makeHostile(device + "/cdrom");
    // The same disc is checked as JSON, as text and against a device. DEVICE is replaced by the
    // real folder below, which is not known when the list is written.
    for (const char* args : {"--json", "", "--json --device DEVICE"}) {
      std::string withDevice = args;
      if (const size_t at = withDevice.find("DEVICE"); at != std::string::npos)
        withDevice.replace(at, 6, device);
      const ToolRun result = RunDiscCheck(device, withDevice);
      // Either verdict will do. A run stopped by `timeout` gives 124 and fails here.
      EXPECT_TRUE(result.status == 0 || result.status == 1)
          << args << ": status " << result.status << "\n" << result.out << result.err;
      if (withDevice.find("--json") == std::string::npos) {
        // The text report ends with its count of errors, so finding this shows that it was not cut
        // short.
        EXPECT_NE(result.out.find(" error(s), "), std::string::npos) << result.out;
        continue;
      }
      const std::string json = device + "/../report.json";
      testsupport::WriteFile(json, result.out);
      // Python reads the file strictly as UTF-8 and as one whole JSON value, so a raw byte from a
      // file name, an unescaped line break or a report cut short makes it fail.
      EXPECT_EQ(std::system(("python3 -c 'import json,sys; json.load(open(sys.argv[1], "
                             "encoding=\"utf-8\"))' " + json + " 2>&1").c_str()),
                0)
          << args << ": not JSON\n" << result.out;
    }
  }
}

TEST(DiscCheck, BadArgumentsExitWithTwo) {
  const std::string device = GoodLanguageDisc();
  // A folder that does not exist, --device without its value, an unknown option, and no argument
  // at all. The leading spaces are needed because the text is put straight behind the program's
  // path.
  for (const std::string& args : {std::string(" /nonexistent"), " " + device + "/cdrom --device",
                                  " " + device + "/cdrom --frobnicate", std::string("")}) {
    // Called directly because RunDiscCheck puts the disc's path into the command by itself.
    const int status = std::system(
        ("timeout 60 " + std::string(DISC_CHECK_PATH) + args + " >/dev/null 2>&1").c_str());
    EXPECT_EQ(WEXITSTATUS(status), 2) << args;
  }
}

// A good firmware disc signed with "maker"; "other" is a key that did not sign it.
struct SignedCase {
  // Becomes part of the test's name, so it may hold letters, digits and underscores but no spaces.
  const char* name;
  // Gets the device folder and not cdrom/, because some rows put a key on the device.
  std::function<void(const std::string& device)> change;  // after signing
  const char* args;   // KEYS stands for the folder of the two public keys
  int status;
  const char* where;  // the finding's place, or the fact's text when the status is 0
  const char* text;
};

class DiscCheckSigned : public testing::TestWithParam<SignedCase> {};

TEST_P(DiscCheckSigned, ReportsAsTheRowSays) {
  const std::string device = GoodFirmwareDisc();
  const std::string keys = device + "/../keys";
  testsupport::MakeDirs(keys);
  std::string why;
  std::vector<uint8_t> secret;
  ASSERT_TRUE(MakeKeyPair(keys + "/maker", &why) && MakeKeyPair(keys + "/other", &why)) << why;
  ASSERT_TRUE(ReadSecretKey(keys + "/maker.key", &secret, &why)) << why;
  // Signing comes before the row's change. The other way round, the manifest would describe the
  // changed disc and nothing would be found.
  ASSERT_TRUE(SignDiscFolder(secret, device + "/cdrom", &why)) << why;
  GetParam().change(device);
  std::string args = GetParam().args;
  // The search starts from the beginning again after each replacement, so it ends only if the path
  // put in does not itself hold KEYS; the folder is named in small letters.
  for (size_t at = args.find("KEYS"); at != std::string::npos; at = args.find("KEYS"))
    args.replace(at, 4, keys);
  const ToolRun run = DiscCheck(device, args);
  EXPECT_EQ(run.status, GetParam().status) << run.out << run.err;
  // A row with status 0 is judged by the signature fact, whose value must start with `text`;
  // `where` is not used then. Other rows need an error at their place.
  if (GetParam().status == 0)
    EXPECT_NE(run.out.find(std::string("\"signature\": \"") + GetParam().text), std::string::npos)
        << run.out;
  else
    EXPECT_TRUE(HasFinding(run.out, "error", GetParam().where, GetParam().text)) << run.out;
}

// A disc signed in the first manifest format, without block hashes: taken by the device
// (fact "device"), with a warning that says what signing again changes.
TEST(DiscCheck, FirstManifestFormatIsTakenWithAWarning) {
  const std::string device = GoodFirmwareDisc();
  const std::string keys = device + "/../keys";
  testsupport::MakeDirs(keys);
  std::string why, manifest;
  std::vector<uint8_t> secret;
  ASSERT_TRUE(MakeKeyPair(keys + "/maker", &why)) << why;
  ASSERT_TRUE(ReadSecretKey(keys + "/maker.key", &secret, &why)) << why;
  // Starts from a manifest of the current format for this very disc, so that the files and hashes
  // in it are right and the format is the one difference.
  ASSERT_TRUE(DiscManifestText(device + "/cdrom", &manifest, &why)) << why;
  DiscManifest parsed;
  ASSERT_TRUE(parsed.Parse(manifest, &why)) << why;
  std::string first = std::string(kManifestHeaderV1) + "\n";
  // A copy of the entry, since its block hashes are cleared before it is written out again.
  for (ManifestEntry entry : parsed.Entries()) {
    entry.blocks.clear();
    first += ManifestLine(entry);
  }
  // The signature is made over the rewritten text. Changing the manifest after signing would show
  // as a bad signature and not as an old format.
  ASSERT_TRUE(WriteSignedManifest(secret, device + "/cdrom", first, &why)) << why;
  const ToolRun run = DiscCheck(device, "--key " + keys + "/maker.pub");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(HasFinding(run.out, "warning", "disc-manifest.txt", "first manifest format")) << run.out;
  EXPECT_NE(run.out.find("\"device\": \"a device that holds these keys takes the disc\""),
            std::string::npos)
      << run.out;
}

void AlterByte(const std::string& path) {
  std::string bytes = testsupport::ReadFile(path);
  // Flips one bit in the middle and keeps the length, so the contents alone give it away: byte
  // 35000 of kel/flh1 changes from 'k' to 'K'. The file must not be empty.
  bytes[bytes.size() / 2] ^= 0x20;
  testsupport::WriteFile(path, bytes);
}

void Relink(const std::string& path, const char* target) {
  ::unlink(path.c_str());
  ::symlink(target, path.c_str());
}

// Each row starts from the same signed disc. An empty args string means that no key is given on
// the command line, so the keys, if there are any, come from the device folder.
INSTANTIATE_TEST_SUITE_P(
    Discs, DiscCheckSigned,
    testing::Values(
        SignedCase{"SignedByTheKeyGiven", [](const std::string&) {}, "--key KEYS/maker.pub", 0, "",
                   "signed by one of the keys given"},
        SignedCase{"NoKeyGiven", [](const std::string&) {}, "", 0, "", "signed (no key given"},
        SignedCase{"DeviceHoldsTheKey",
                   [](const std::string& device) {
                     // Puts the public key where the device keeps its own, which --device makes
                     // the checker look at.
                     WriteFile(device + "/etc/update-keys/maker.pub",
                               testsupport::ReadFile(device + "/../keys/maker.pub"));
                   },
                   "", 0, "", "signed by one of the keys given"},
        SignedCase{"AnotherKey", [](const std::string&) {}, "--key KEYS/other.pub", 1, "signature",
                   "matches none of the keys given"},
        SignedCase{"AlteredImage", [](const std::string& d) { AlterByte(d + "/cdrom/kel/flh1"); },
                   "--key KEYS/maker.pub", 1, "kel/flh1", "other bytes"},
        SignedCase{"ChangedLink",
                   [](const std::string& d) {
                     // The new target exists, so the link still leads to a prompt; what is wrong
                     // is that it differs from the target in the manifest.
                     Relink(d + "/cdrom/en-gb/message/msg000.m", "../upd011.m");
                   },
                   "--key KEYS/maker.pub", 1, "en-gb/message/msg000.m", "not as signed"},
        // The device refuses only what it reads: a file no run reads is a warning.
        SignedCase{"FileAddedThatNoRunReads",
                   [](const std::string& d) { WriteFile(d + "/cdrom/gener/x.m", Adpcm()); },
                   "--key KEYS/maker.pub", 0, "", "signed by one of the keys given"},
        SignedCase{"PromptAddedThatTheRunPlays",
                   [](const std::string& d) { WriteFile(d + "/cdrom/en-gb/upd026.m", Adpcm()); },
                   "--key KEYS/maker.pub", 1, "signature",
                   "refuses the disc: not in the manifest: /cdrom/en-gb/upd026.m"},
        SignedCase{"FileRemoved",
                   [](const std::string& d) { ::unlink((d + "/cdrom/serial.dat").c_str()); },
                   "--key KEYS/maker.pub", 1, "serial.dat", "not on the disc"},
        SignedCase{"UnsignedForADeviceWithKeys",
                   [](const std::string& device) {
                     ::unlink((device + "/cdrom/disc-manifest.sig").c_str());
                     // The same missing signature is an error here and accepted in the next row:
                     // the difference is the key that the device holds.
                     WriteFile(device + "/etc/update-keys/maker.pub",
                               testsupport::ReadFile(device + "/../keys/maker.pub"));
                   },
                   "", 1, "signature", "not signed: a device that holds keys refuses it"},
        SignedCase{"UnsignedWithoutKeys",
                   [](const std::string& d) { ::unlink((d + "/cdrom/disc-manifest.sig").c_str()); },
                   "", 0, "", "not signed"}),
    [](const testing::TestParamInfo<SignedCase>& info) { return std::string(info.param.name); });

}  // namespace
