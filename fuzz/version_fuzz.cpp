// Fuzz target of both kinds of version.dat: the firmware's ("major.minor.build", on the disc
// and on the device) read by ReadVersion and compared, and the message set's (a number in
// its first four bytes, in a disc language folder and on the device) compared by
// SameMessageVersion. Checked beside the sanitizers: the comparison is an order (antisymmetric,
// zero only for equal triples), and message versions agree only when both files exist.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "fuzz_device.h"
#include "update/versions.h"
#include "update/message_install.h"

namespace {

constexpr size_t kMaxTextFile = 40;
constexpr const char* kFolder = "en-gb";

enum VersionFile : uint8_t {
  kDiscFirmware = 1,
  kDeviceFirmware = 2,
  kDiscMessages = 4,
  kDeviceMessages = 8,
  kNoFolder = 16,  // the message check asked for no language folder at all
};

void Check(bool condition) {
  if (!condition) std::abort();
}

int Sign(int value) { return (value > 0) - (value < 0); }

bool Equal(const VersionTriple& a, const VersionTriple& b) {
  return a.major == b.major && a.minor == b.minor && a.build == b.build;
}

void CheckFirmwareVersions(uint8_t files) {
  VersionTriple disc, device;
  const int discRead = ReadVersion("/cdrom/kel/version.dat", &disc);
  const int deviceRead = ReadVersion("/kel/version.dat", &device);
  if (!(files & kDiscFirmware)) Check(discRead == 0);
  if (!(files & kDeviceFirmware)) Check(deviceRead == 0);
  const int forward = CompareVersions(&disc, &device);
  Check(Sign(forward) == -Sign(CompareVersions(&device, &disc)));
  Check((forward == 0) == Equal(disc, device));
  Check(CompareVersions(&disc, &disc) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzdevice::Start();
  fuzzdevice::Clear();
  FuzzedDataProvider in(data, size);
  const uint8_t files = in.ConsumeIntegral<uint8_t>();
  const std::string texts[4] = {
      in.ConsumeRandomLengthString(kMaxTextFile), in.ConsumeRandomLengthString(kMaxTextFile),
      in.ConsumeRandomLengthString(kMaxTextFile), in.ConsumeRandomLengthString(kMaxTextFile)};
  if (files & kDiscFirmware) fuzzdevice::WriteFile("/cdrom/kel/version.dat", texts[0]);
  if (files & kDeviceFirmware) fuzzdevice::WriteFile("/kel/version.dat", texts[1]);
  if (files & kDiscMessages)
    fuzzdevice::WriteFile(std::string("/cdrom/") + kFolder + "/message/version.dat", texts[2]);
  if (files & kDeviceMessages) fuzzdevice::WriteFile("/message/version.dat", texts[3]);

  CheckFirmwareVersions(files);
  const bool noFolder = (files & kNoFolder) != 0;
  const int same = SameMessageVersion(noFolder ? nullptr : kFolder);
  if (same) Check(!noFolder && (files & kDiscMessages) && (files & kDeviceMessages));
  return 0;
}
