// Fuzz target of message-file names: the lookup of a message's file on the disc
// (FindMessageFile: the language folder, then "gener"; .mp3, .mp2, .mpg, then .m) and the
// names of a disc message folder's entries (IsMessageFile, MessageDestination). Checked
// beside the sanitizers: the lookup finds the first existing file in that order, its path
// fits and names it; a destination fits its buffer and keeps the entry's name.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_device.h"
#include "messages/message_files.h"
#include "messages/message_queue.h"
#include "update/message_set_rules.h"

namespace {

constexpr size_t kMaxField = kMessageField - 1;  // a request holds at most 9 characters
constexpr size_t kMaxEntryName = 255;
constexpr size_t kMaxDestination = 300;

struct Candidate {
  const char* extension;
  MessageFileKind kind;
};
constexpr Candidate kOrder[] = {{"mp3", MessageFileKind::kMpeg},
                                {"mp2", MessageFileKind::kMpeg},
                                {"mpg", MessageFileKind::kMpeg},
                                {"m", MessageFileKind::kAdpcm}};
constexpr int kCandidates = 4;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Makes the files whose bit is set (the language folder's four, then gener's) and returns the
// path and kind the lookup must find.
std::string MakeFiles(uint8_t present, const std::string& id, const std::string& language,
                      MessageFileKind* kind) {
  const std::string folders[2] = {language, "gener"};
  std::string expected;
  *kind = MessageFileKind::kNone;
  for (int f = 0; f < 2; ++f) {
    for (int c = 0; c < kCandidates; ++c) {
      if (!(present & (1 << (f * kCandidates + c)))) continue;
      std::string path = "/cdrom/" + folders[f] + "/" + id + "." + kOrder[c].extension;
      fuzzdevice::WriteFile(path, "");
      if (*kind == MessageFileKind::kNone) {
        expected = path;
        *kind = kOrder[c].kind;
      }
    }
  }
  return expected;
}

void CheckLookup(FuzzedDataProvider& in) {
  const uint8_t present = in.ConsumeIntegral<uint8_t>();
  const std::string id =
      fuzzdevice::EntryName(in.ConsumeRandomLengthString(kMaxField)).substr(0, kMaxField);
  const std::string language =
      fuzzdevice::EntryName(in.ConsumeRandomLengthString(kMaxField)).substr(0, kMaxField);
  MessageFileKind expectedKind;
  const std::string expected = MakeFiles(present, id, language, &expectedKind);
  char path[kMessagePathSize];
  const MessageFileKind kind = FindMessageFile(id.c_str(), language.c_str(), path);
  Check(std::memchr(path, '\0', sizeof path) != nullptr);
  // With the language "gener" both halves of `present` name the same files.
  if (language == "gener") return;
  Check(kind == expectedKind);
  Check(path == expected);
}

void CheckEntryName(FuzzedDataProvider& in) {
  const unsigned size = in.ConsumeIntegralInRange<unsigned>(1, kMaxDestination);
  const std::string name = fuzzdevice::EntryName(in.ConsumeRandomLengthString(kMaxEntryName));
  char destination[kMaxDestination];
  std::memset(destination, 'x', sizeof destination);
  if (!MessageDestination(name.c_str(), destination, size)) return;
  Check(std::strlen(destination) < size);
  const std::string prefix = IsMessageFile(name.c_str()) ? "/message/" : "/";
  Check(destination == prefix + name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzdevice::Start();
  fuzzdevice::Clear();
  FuzzedDataProvider in(data, size);
  CheckLookup(in);
  CheckEntryName(in);
  return 0;
}
