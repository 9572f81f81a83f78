// Paths on a signed disc: a name the program opens, followed through the links the manifest
// lists, to the file it stands for.
#pragma once

#include <string>

#include "trust/manifest.h"

// `path` ("/cdrom/...") resolved on the disc to a manifest path (from the disc's root): every
// link met on the way must be listed with the target it has. False, with the reason, for a
// path out of the disc, an unlisted or changed link, or a loop.
bool ResolveSignedPath(const DiscManifest& manifest, const char* path, std::string* real,
                       std::string* why);
// The link at `path` ("/cdrom/...") itself is listed with its target.
bool LinkMatchesManifest(const DiscManifest& manifest, const char* path, std::string* why);
// A disc path ("/cdrom/a/b") as the manifest writes it ("a/b"); false when it is not on the disc.
bool ManifestPathOf(const char* path, std::string* relative);
