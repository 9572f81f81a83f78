// Whether the disc is signed, by which of the keys given, and whether every file and link on
// it is the one its manifest lists: what a device that holds keys will check.
#pragma once

#include <string>
#include <vector>

#include "report.h"

// `keyFiles`: public keys (NAME.pub) to check the signature with; `device`, when not "", adds
// the keys of its etc/update-keys/. Without any key only the files are checked against the
// manifest, and an unsigned disc is no error.
void CheckSignature(const std::string& disc, const std::string& device,
                    const std::vector<std::string>& keyFiles, DiscReport* report);

// The verdict of a device that holds the keys given (or, without them, the keys of the device
// folder, read as the device reads its key folder): the device's own trust code run on this
// view of the disc, over every file a run of the disc reads. Its refusal is an error naming
// the device's reason; fact "device" either way. Nothing without keys.
void JudgeSignedDisc(const std::string& device, const std::vector<std::string>& keyFiles,
                     DiscReport* report);
