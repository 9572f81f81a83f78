// Fuzz target of the disc configuration: an input is an update disc (which control files
// exist, the disc's and the device's language.dat, images, folder names on the disc), read by
// ReadUpdateConfig. Checked beside the sanitizers: the prompt language is a terminated string
// of at most five bytes, and the language list holds exactly the disc's language folders.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "fuzz_device.h"
#include "update/config.h"

namespace {

constexpr size_t kMaxTextFile = 16;
constexpr size_t kMaxName = 12;
constexpr int kMaxFolders = 24;

enum DiscFile : uint8_t {
  kErase = 1,
  kSerialOnly = 2,
  kDiscLanguage = 4,
  kDeviceLanguage = 8,
  kUpdateImage = 16,
};

bool IsLanguageFolder(const std::string& name) { return name.size() == 5 && name[2] == '-'; }

void Check(bool condition) {
  if (!condition) std::abort();
}

// Writes the disc; returns the language folders on it.
std::set<std::string> MakeDisc(FuzzedDataProvider& in) {
  const uint8_t files = in.ConsumeIntegral<uint8_t>();
  if (files & kErase) fuzzdevice::WriteFile("/cdrom/erase.dat", "");
  if (files & kSerialOnly) fuzzdevice::WriteFile("/cdrom/serialonly.dat", "");
  const std::string discLanguage = in.ConsumeRandomLengthString(kMaxTextFile);
  const std::string deviceLanguage = in.ConsumeRandomLengthString(kMaxTextFile);
  if (files & kDiscLanguage) fuzzdevice::WriteFile("/cdrom/language.dat", discLanguage);
  if (files & kDeviceLanguage) fuzzdevice::WriteFile("/language.dat", deviceLanguage);
  if (files & kUpdateImage) fuzzdevice::WriteFile("/cdrom/kel/update.img", "");
  std::set<std::string> languages;
  for (int i = 0; i < kMaxFolders && in.remaining_bytes() > 0; ++i) {
    const bool isImage = in.ConsumeBool();
    const std::string name = fuzzdevice::EntryName(in.ConsumeRandomLengthString(kMaxName));
    if (isImage) {
      fuzzdevice::WriteFile("/cdrom/kel/" + name + ".img", "");
    } else {
      fuzzdevice::MakeFolder("/cdrom/" + name);
      if (IsLanguageFolder(name)) languages.insert(name);
    }
  }
  return languages;
}

void CheckLanguages(const UpdateConfig& config, const std::set<std::string>& onDisc) {
  std::set<std::string> listed;
  int count = 0;
  for (const LanguageNode* node = config.languages; node != nullptr; node = node->next) {
    Check(std::memchr(node->name, '\0', sizeof node->name) != nullptr);
    Check(onDisc.count(node->name) == 1);
    listed.insert(node->name);
    ++count;
  }
  Check(count == config.lastLanguage + 1);
  Check(static_cast<int>(listed.size()) == count);  // each folder once
  if (config.run == RunKind::kLanguageMenu) Check(listed == onDisc);
}

void FreeLanguages(UpdateConfig& config) {
  while (LanguageNode* node = config.languages) {
    config.languages = node->next;
    delete node;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzdevice::Start();
  fuzzdevice::Clear();
  FuzzedDataProvider in(data, size);
  const std::set<std::string> languages = MakeDisc(in);

  UpdateConfig config;
  ReadUpdateConfig(&config);
  Check(std::memchr(config.language, '\0', sizeof config.language) != nullptr);
  CheckLanguages(config, languages);
  char image[32];
  RootImagePath(config.language, image, sizeof image);
  Check(std::strlen(image) < sizeof image);
  FreeLanguages(config);
  return 0;
}
