// The message-file update: version check, then the old set removed and the new copied,
// between a read-write and a read-only remount of the root file system.
#include "update/message_update.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input/keypad.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "platform/sys.h"
#include "startup/startup.h"
#include "update/config.h"
#include "update/pace.h"

namespace {

constexpr unsigned long kRemountReadWrite = 0xc0ed0020;
constexpr unsigned long kRemountReadOnly = 0xc0ed0021;

bool IsSpecialFile(const char* name) {
  return std::strcmp(name, "language.dat") == 0 || std::strcmp(name, "manual.dat") == 0;
}

void SayUpdateFailed() {
  PlayMessage(msgid::kMessagesFailed, nullptr, 1);
  PlayMessage(msgid::kUpdateStops, nullptr, 1);
}

// A folder that names no language has no version file either.
FILE* OpenDiscVersion(const char* folder) {
  if (folder == nullptr) return nullptr;
  char path[64];
  std::snprintf(path, sizeof path, "/cdrom/%s/message/version.dat", folder);
  return sys::Fopen(path, "rt");
}

size_t ReadVersionText(FILE* file, char* text) {
  size_t n = std::fread(text, 1, 4, file);
  text[n] = '\0';
  return n;
}

void RemountReadWrite() {
  if (sys::Mount("/dev/flh2", "/", "ext2", kRemountReadWrite, nullptr) != 0)
    std::printf("remount: %s\n", std::strerror(errno));
}

void RemountReadOnly() {
  if (sys::Mount("/dev/flh2", "/", "ext2", kRemountReadOnly, nullptr) != 0)
    std::printf("mount read-only: %s\n", std::strerror(errno));
}

void RemoveOrSay(const char* path) {
  if (sys::Remove(path) != 0) std::printf("remove: %s\n", std::strerror(errno));
}

// Every entry of "/message" is named; the message files and the set's own files go.
void RemoveInstalledSet(DIR* installed) {
  int paced = 0;
  while (struct dirent* entry = sys::ReadDir(installed)) {
    std::printf("Removing %s\n", entry->d_name);
    if (IsMessageFile(entry->d_name) || IsSpecialFile(entry->d_name)) RemoveOrSay(entry->d_name);
    if (++paced == 25) {
      WaitForClickQueue();
      paced = 0;
    }
  }
  RemoveOrSay("/language.dat");
  RemoveOrSay("/manual.dat");
  if (sys::CloseDir(installed) != 0) std::printf("closedir: %s\n", std::strerror(errno));
  std::printf("All old messages removed\n");
}

// The result of copying one entry (0 when copied), or 0 for an entry lstat cannot see.
int CopyEntry(const char* name, const char* destination) {
  struct stat st;
  if (sys::Lstat(name, &st) != 0) {
    std::printf("lstat: %s\n", std::strerror(errno));
    return 0;
  }
  if (S_ISLNK(st.st_mode)) return CopyLink(name, destination);
  return CopyFile(name, destination);
}

// Copies until the first failure; the error sum is that failure's result.
int CopyNewSet(DIR* disc) {
  int errors = 0;
  int paced = 0;
  while (errors == 0) {
    struct dirent* entry = sys::ReadDir(disc);
    if (entry == nullptr) break;
    char destination[300];
    if (!MessageDestination(entry->d_name, destination, sizeof destination)) continue;
    errors += CopyEntry(entry->d_name, destination);
    if (++paced == 20) {
      WaitForClickQueue();
      paced = 0;
    }
  }
  std::printf("All files copied\n");
  return errors;
}

void ReportOutcome(int errors) {
  if (errors == 0) {
    std::printf("no error!\n");
    PlayMessage(msgid::kMessagesDone, nullptr, 0);
  } else {
    std::printf("%i error(s)!\n", errors);
  }
}

}  // namespace

bool IsMessageFile(const char* name) {
  size_t n = std::strlen(name);
  if (n >= 8 && name[6] == '.' && name[7] == 'm') return true;
  return n >= 9 && name[7] == '.' && name[8] == 'm';
}

bool MessageDestination(const char* name, char* destination, unsigned size) {
  if (IsMessageFile(name)) return std::snprintf(destination, size, "/message/%s", name) < int(size);
  if (IsSpecialFile(name)) return std::snprintf(destination, size, "/%s", name) < int(size);
  return false;
}

bool MessageSetVersion(FILE* file, long* version) {
  char text[5];
  if (ReadVersionText(file, text) == 0) return false;
  *version = std::strtol(text, nullptr, 10);
  return true;
}

int SameMessageVersion(const char* folder) {
  FILE* disc = OpenDiscVersion(folder);
  FILE* device = disc != nullptr ? sys::Fopen("/message/version.dat", "rt") : nullptr;
  int same = 0;
  if (disc == nullptr || device == nullptr) {
    std::printf("One version file is missing\n");
  } else {
    long discVersion = 0, deviceVersion = 0;
    bool discRead = MessageSetVersion(disc, &discVersion);
    bool deviceRead = MessageSetVersion(device, &deviceVersion);
    if (discRead && deviceRead) same = discVersion == deviceVersion ? 1 : 0;
  }
  if (disc != nullptr) std::fclose(disc);
  if (device != nullptr) std::fclose(device);
  return same;
}

int InstallMessageSet(const char* folder) {
  char discFolder[64];
  std::snprintf(discFolder, sizeof discFolder, "/cdrom/%s/message", folder);
  // The new set must be readable before the old one is touched: a device left without
  // any message file cannot speak to its user any more.
  DIR* disc = sys::OpenDir(discFolder);
  if (disc == nullptr) {
    std::printf("chdir: %s\n", std::strerror(errno));
    SayUpdateFailed();
    return -1;
  }
  RemountReadWrite();
  sys::Sync();
  sys::Sleep(2000000);
  DIR* installed = sys::OpenDir("/message");
  int openError = errno;
  if (sys::ChDir("/message") != 0) std::perror("chdir");
  if (installed == nullptr) {
    std::printf("dir: %s\n", std::strerror(openError));
    SayUpdateFailed();
    sys::CloseDir(disc);
    return -1;
  }
  RemoveInstalledSet(installed);
  if (sys::ChDir(discFolder) != 0) std::printf("chdir: %s\n", std::strerror(errno));
  SetSignalHandler(SIGINT, BusySignalHandler);
  int errors = CopyNewSet(disc);
  SetSignalHandler(SIGINT, HandOver);
  if (sys::CloseDir(disc) != 0) std::printf("closedir: %s\n", std::strerror(errno));
  sys::Sync();
  RemountReadOnly();
  ReportOutcome(errors);
  return errors;
}

void UpdateMessages(int index) {
  SayLanguage(index, 1);
  PlayMessage(msgid::kMessagesChecking, nullptr, 1);
  LanguageNode* node = LanguageAt(index);
  if (SameMessageVersion(node != nullptr ? node->name : nullptr) == 0) {
    std::printf("Magic Number doesn't match\n");
    PlayMessage(msgid::kMessagesMismatch, nullptr, 1);
    PlayMessage(msgid::kUpdateStops, nullptr, 1);
    return;
  }
  PlayMessage(msgid::kWritingStarts, nullptr, 1);
  PlayMessage(msgid::kWritingTakesTime, nullptr, 1);
  WaitKeypadReady();
  WaitUntilSpeechEnds(10000);
  InstallMessageSet(node->name);
}
