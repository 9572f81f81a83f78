// Fuzz target of the serial number's sources: serial.dat and serialonly.dat on the disc
// ("FF-SSSS-TTTTT", whatever they hold) and, without them, the record inside the boot-loader
// partition. Checked beside the sanitizers: the result says which source was read, and a
// record read from the partition is its bytes 16 to 27, zero where the partition is short.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_device.h"
#include "update/serial.h"

namespace {

constexpr size_t kMaxTextFile = 32;

enum SerialSource : uint8_t { kSerialFile = 1, kSerialOnlyFile = 2, kPartition = 4 };

void Check(bool condition) {
  if (!condition) std::abort();
}

SerialRecord RecordIn(const std::vector<uint8_t>& partition) {
  uint8_t bytes[sizeof(SerialRecord)] = {0};
  if (partition.size() > static_cast<size_t>(layout::kSerialRecordOffset)) {
    size_t n = std::min(sizeof bytes, partition.size() - layout::kSerialRecordOffset);
    std::memcpy(bytes, partition.data() + layout::kSerialRecordOffset, n);
  }
  SerialRecord record;
  std::memcpy(&record, bytes, sizeof record);
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzdevice::Start();
  fuzzdevice::Clear();
  FuzzedDataProvider in(data, size);
  const uint8_t sources = in.ConsumeIntegral<uint8_t>();
  const std::string serialText = in.ConsumeRandomLengthString(kMaxTextFile);
  const std::string serialOnlyText = in.ConsumeRandomLengthString(kMaxTextFile);
  const std::vector<uint8_t> partition = in.ConsumeRemainingBytes<uint8_t>();
  if (sources & kSerialFile) fuzzdevice::WriteFile("/cdrom/serial.dat", serialText);
  if (sources & kSerialOnlyFile) fuzzdevice::WriteFile("/cdrom/serialonly.dat", serialOnlyText);
  if (sources & kPartition) fuzzdevice::WriteFile("/dev/flh0", partition.data(), partition.size());

  SerialRecord record = {-1, -1, -1};
  const SerialHandling result = ReadSerialNumber(&record);
  // A disc file gives the number when it parses; one that does not is as good as absent.
  if ((sources & (kSerialFile | kSerialOnlyFile)) && result == SerialHandling::kFromDisc) return 0;
  if (sources & kPartition) {
    Check(result == SerialHandling::kKeepDevice);
    const SerialRecord expected = RecordIn(partition);
    Check(std::memcmp(&expected, &record, sizeof expected) == 0);
  } else {
    Check(result == SerialHandling::kNone);
  }
  return 0;
}
