// The block copier: a source image onto a flash partition, 64 KiB at a time.
#pragma once

#include "update/serial.h"

class ImageBlockCheck;

// One image onto its partition. kFromDisc puts `record` into the first block; kKeepDevice
// first takes the partition's own record into `record`, then does the same. True when done.
// With `check`, each block read is first checked against the hashes of the image's pre-flight
// read: a block that differs, or a read that ends before the image does, stops the copy there
// (said). The copy stops too at the next block once the disc is refused.
bool CopyToFlash(int source, int partition, SerialHandling serial, SerialRecord* record,
                 const ImageBlockCheck* check = nullptr);
