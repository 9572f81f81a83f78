// The three partitions of a firmware update: every image checked before the first block is
// written, then boot loader, kernel and root image copied in turn, then the read-only
// remount.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "layout/device_layout.h"
#include "messages/message_ids.h"
#include "messages/messages.h"
#include "platform/console.h"
#include "platform/sys.h"
#include "startup/startup.h"
#include "trust/disc_trust.h"
#include "update/config.h"
#include "update/flash_copy.h"
#include "update/partitions.h"
#include "update/root_mount.h"
#include "update/serial.h"

namespace {

// One partition and the disc image it is to hold.
struct FlashJob {
  const char* device;     // "/dev/flh1"
  const char* source;     // the image on the disc
  SerialHandling serial;  // what the first block's serial record is written with
  bool required;          // the run exists for this image: it cannot just be absent
  const char* opened;     // printed once the source was tried
  const char* missing;    // printed when the disc has no such image
  const char* done;       // printed when the image was written
  const char* failed;     // printed when its copy failed
  int sourceFd;
  int partitionFd;
  long long sourceBytes;  // the image's size as the disc gives it
  std::unique_ptr<ImageBlockCheck> check;  // the pre-flight read's block hashes
};

void CloseJob(FlashJob& job) {
  if (job.sourceFd >= 0) sys::Close(job.sourceFd);
  if (job.partitionFd >= 0) sys::Close(job.partitionFd);
  job.sourceFd = job.partitionFd = -1;
}

bool Refuse(const char* line, const char* what) {
  console::Printf(line, what);
  return false;
}

bool RefuseError(const char* line, const char* what) {
  console::Printf(line, what, std::strerror(errno));
  return false;
}

// Only a regular file of the disc is an image: opening without waiting (a FIFO would
// block the update for good) and looking at what was opened.
bool OpenSource(FlashJob& job) {
  // The file the manifest's entry is found by, its links followed once (a device with keys).
  const std::string opened = DiscOpenPath(job.source);
  job.sourceFd = sys::Open(opened.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (job.sourceFd < 0) {
    // The disc offers no such image, unless it was signed with one.
    if (errno == ENOENT && !job.required) {
      if (!DiscListsPath(job.source)) return true;
      RefuseDisc(std::string("missing: ") + job.source);
      return false;
    }
    return RefuseError("Image illisible %s: %s\n", job.source);
  }
  struct stat st;
  if (sys::Fstat(job.sourceFd, &st) != 0)
    return RefuseError("Image illisible %s: %s\n", job.source);
  if (!S_ISREG(st.st_mode)) return Refuse("Pas un fichier ordinaire: %s\n", job.source);
  job.sourceBytes = st.st_size;
  char resolved[256];
  if (!sys::RealPath(job.source, resolved, sizeof resolved))
    return RefuseError("Image illisible %s: %s\n", job.source);
  if (std::strncmp(resolved, layout::kDiscFolder, std::strlen(layout::kDiscFolder)) != 0)
    return Refuse("Image hors du disque: %s\n", job.source);
  return true;
}

// The bytes of the whole image, read once to its end block by block, each block's hash kept
// (and on a device with keys checked against the disc's manifest); -1 when a read fails.
long long ReadableBytes(int source, ImageBlockCheck& check) {
  std::vector<unsigned char> buffer(layout::kFlashBlockBytes);
  long long total = 0;
  for (;;) {
    ssize_t got = ReadFull(source, buffer.data(), buffer.size());
    if (got < 0) return -1;
    if (got == 0) break;
    check.Add(buffer.data(), static_cast<size_t>(got));
    total += got;
    if (got < static_cast<ssize_t>(buffer.size())) break;  // the end of the image
  }
  return sys::Lseek(source, 0, SEEK_SET) == 0 ? total : -1;
}

bool Fits(long long bytes, long long room) {
  long long blocks = (bytes + layout::kFlashBlockBytes - 1) / layout::kFlashBlockBytes;
  return blocks <= room / layout::kFlashBlockBytes;
}

// The image must fit in whole blocks on the partition, as the device reports its size: by
// the size the disc gives first (a huge image is refused at once, not after minutes of
// reading), then by the bytes that can really be read.
bool CheckFits(FlashJob& job) {
  job.partitionFd = sys::Open(job.device, O_RDWR);
  if (job.partitionFd < 0) return Refuse("Erreur ouverture de flash\n", job.device);
  long long room = sys::DeviceBytes(job.partitionFd);
  if (room < 0) return RefuseError("Taille inconnue %s: %s\n", job.device);
  if (!Fits(job.sourceBytes, room)) return Refuse("Image trop grande pour %s\n", job.device);
  job.check = std::make_unique<ImageBlockCheck>(job.source);
  long long bytes = ReadableBytes(job.sourceFd, *job.check);
  if (bytes < 0) return RefuseError("Image illisible %s: %s\n", job.source);
  if (!job.check->Passes(bytes)) return false;
  if (!Fits(bytes, room)) return Refuse("Image trop grande pour %s\n", job.device);
  return true;
}

// A boot loader written without a number typed in whole keeps the device's own: that number
// must be readable before anything is written, or the image's bytes would replace it.
bool CheckSerialReadable(FlashJob& job) {
  if (job.serial != SerialHandling::kKeepDevice) return true;
  std::vector<unsigned char> block(layout::kFlashBlockBytes);
  bool readable = sys::Lseek(job.partitionFd, 0, SEEK_SET) == 0 &&
                  sys::Read(job.partitionFd, block.data(), block.size()) >=
                      static_cast<ssize_t>(layout::kSerialRecordOffset + sizeof(SerialRecord)) &&
                  sys::Lseek(job.partitionFd, 0, SEEK_SET) == 0;
  return readable || Refuse("Lecture marche pas!\n", job.device);
}

bool CheckJob(FlashJob& job) {
  if (!OpenSource(job)) return false;
  return job.sourceFd < 0 || (CheckFits(job) && CheckSerialReadable(job));
}

// Every image the run will write, before any block is: a failure writes nothing, and the
// device keeps its firmware and its serial number.
bool CheckAll(FlashJob* jobs, int count) {
  for (int i = 0; i < count; ++i) {
    if (CheckJob(jobs[i])) continue;
    PlayMessage(msgid::kFlashError, nullptr, Queued::kKeep);
    for (int j = 0; j < count; ++j) CloseJob(jobs[j]);
    return false;
  }
  if (!DiscRefused()) return true;
  for (int j = 0; j < count; ++j) CloseJob(jobs[j]);
  return false;
}

// False when the copy failed (its descriptors closed by CopyToFlash).
bool Flash(FlashJob& job, SerialRecord* record) {
  console::Printf("%s", job.opened);
  if (job.sourceFd < 0) {
    console::Printf("%s", job.missing);
    return true;
  }
  if (!CopyToFlash(job.sourceFd, job.partitionFd, job.serial, record, job.check.get())) {
    job.sourceFd = job.partitionFd = -1;
    console::Printf("%s", job.failed);
    sys::Sync();
    return false;
  }
  sys::Sync();
  CloseJob(job);
  console::Printf("%s", job.done);
  return true;
}

}  // namespace

bool ImagesAsListed(const FirmwareImages& images) {
  for (const char* image :
       {images.bootLoader, images.kernel, static_cast<const char*>(images.root)})
    if (!DiscFileAsListed(image)) return false;
  return true;
}

FirmwareImages DiscImages(const char* language) {
  FirmwareImages images = {layout::kDiscBootLoaderImage, layout::kDiscKernelImage, ""};
  RootImagePath(language, images.root, sizeof images.root);
  return images;
}

bool WriteFirmwarePartitions(FirmwarePlan& plan) {
  // Only the boot loader holds a serial number.
  FlashJob jobs[] = {{layout::kBootLoaderPartition, plan.images.bootLoader, plan.serial, false, "",
                      "Pas de loader a updater\n", "loader done\n", "Return 0 Loader\n", -1, -1, 0},
                     {layout::kKernelPartition, plan.images.kernel, SerialHandling::kNone, false,
                      "UIMAGE 1\n", "Pas de Kernel a updater\n", "kernel\n", "", -1, -1, 0},
                     {layout::kRootPartition, plan.images.root, SerialHandling::kNone, true, "",
                      "Pas d'image a updater\n", "", "", -1, -1, 0}};
  constexpr int kJobs = sizeof jobs / sizeof jobs[0];
  if (!CheckAll(jobs, kJobs)) return false;
  // From the first block to the read-only remount nothing interrupts the writing.
  WriteStep step;
  if (!step.Begun()) {
    for (FlashJob& job : jobs) CloseJob(job);
    return false;  // the device is being handed over: nothing is written
  }
  for (int i = 0; i < kJobs; ++i) {
    if (Flash(jobs[i], &plan.record)) continue;
    for (int j = i + 1; j < kJobs; ++j) CloseJob(jobs[j]);
    return false;
  }
  RemountRoot(RootAccess::kReadOnly, "remount read only");
  sys::Sleep(100000);
  return true;
}
