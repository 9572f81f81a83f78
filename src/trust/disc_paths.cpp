/*
 * Turns a path the program opens on the disc into the manifest's spelling and checks links against
 * the manifest. Normalise and Join fold a path into parts and back; ManifestPathOf does this by
 * text alone, while ResolveSignedPath also walks the disc and replaces each link by its target
 * until no part is a link. LinkMatchesManifest checks a single link without following it. File
 * contents are not looked at here: the caller looks the resulting path up in the manifest.
 */
#include "trust/disc_paths.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "platform/sys.h"
#include "trust/disc_trust.h"

namespace {

// As many links as the kernel follows in one path: more is a loop.
constexpr int kMostLinks = 40;
constexpr size_t kLongestTarget = 4096;

// "a/./b/../c" as parts {"a", "c"}; false when ".." climbs above the disc's root.
bool Normalise(const std::string& path, std::vector<std::string>* parts) {
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      parts->push_back(part);
      continue;
    }
    if (parts->empty()) return false;
    parts->pop_back();
  }
  return true;
}

std::string Join(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) path += (i ? "/" : "") + parts[i];
  return path;
}

bool ReadTarget(const std::string& relative, std::string* target) {
  std::string full = layout::kDiscFolder + relative;
  std::vector<char> buffer(kLongestTarget);
  ssize_t n = sys::ReadLink(full.c_str(), buffer.data(), buffer.size());
  // readlink cuts a long target without saying so and adds no terminator, so a full buffer counts
  // as a failure: at most 4095 bytes are accepted, and the length is taken from n.
  if (n < 0 || static_cast<size_t>(n) >= buffer.size()) return false;
  target->assign(buffer.data(), static_cast<size_t>(n));
  return true;
}

bool Fail(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

// A link's target as a path from the disc's root: relative to the link's folder, or absolute
// under the disc's mount point.
bool TargetPath(const std::vector<std::string>& parts, size_t link, const std::string& target,
                std::string* from) {
  if (target[0] != '/') {
    *from = Join(parts, link) + "/" + target;
    return true;
  }
  std::string mount(layout::kDiscFolder);
  if (target.compare(0, mount.size(), mount) != 0) return false;
  *from = target.substr(mount.size());
  return true;
}

}  // namespace

bool ManifestPathOf(const char* path, std::string* relative) {
  const size_t root = std::strlen(layout::kDiscFolder);
  if (std::strncmp(path, layout::kDiscFolder, root) != 0) return false;
  std::vector<std::string> parts;
  if (!Normalise(path + root, &parts) || parts.empty()) return false;
  *relative = Join(parts, parts.size());
  return true;
}

bool ResolveSignedPath(const DiscManifest& manifest, const char* path, std::string* real,
                       std::string* why) {
  std::string relative;
  if (!ManifestPathOf(path, &relative)) return Fail(why, std::string("not on the disc: ") + path);
  std::vector<std::string> parts;
  Normalise(relative, &parts);
  int links = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string prefix = Join(parts, i + 1);
    struct stat st;
    std::string full = layout::kDiscFolder + prefix;
    // A part that is missing or is no link keeps its name; whether the final path is listed is for
    // the caller to find out.
    if (sys::Lstat(full.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    std::string target;
    const ManifestEntry* entry = manifest.Find(prefix);
    if (!ReadTarget(prefix, &target) || entry == nullptr || entry->kind != ManifestEntry::kLink ||
        entry->target != target)
      return Fail(why, "link not as signed: " + full);
    std::string from;
    std::vector<std::string> next;
    // The walk restarts after each link, so the count runs over the whole resolution: 40 links are
    // followed and the 41st fails, which is what ends a loop.
    if (++links > kMostLinks) return Fail(why, "links in a loop: " + full);
    if (target.empty() || !TargetPath(parts, i, target, &from) || !Normalise(from, &next))
      return Fail(why, "link out of the disc: " + full);
    // With "a/b/c" where "a/b" links to "../x", the target becomes "a/../x", which folds to "x";
    // "c" is then appended and "x/c" is walked.
    for (size_t rest = i + 1; rest < parts.size(); ++rest) next.push_back(parts[rest]);
    parts = next;
    i = static_cast<size_t>(-1);  // the new path is walked again from its root
  }
  if (parts.empty()) return Fail(why, std::string("not a file: ") + path);
  *real = Join(parts, parts.size());
  return true;
}

bool LinkMatchesManifest(const DiscManifest& manifest, const char* path, std::string* why) {
  std::string relative, target;
  if (!ManifestPathOf(path, &relative)) return Fail(why, std::string("not on the disc: ") + path);
  // The folder it lies in may itself be reached through a link.
  size_t slash = relative.rfind('/');
  // Only the folder is resolved, so the last part stays the link itself: "a/l" with "a" linked to
  // "x" is looked up as "x/l". A link in the disc's root has no folder to resolve.
  if (slash != std::string::npos) {
    std::string folder = layout::kDiscFolder + relative.substr(0, slash), realFolder;
    if (!ResolveSignedPath(manifest, folder.c_str(), &realFolder, why)) return false;
    relative = realFolder + relative.substr(slash);
  }
  const ManifestEntry* entry = manifest.Find(relative);
  if (!ReadTarget(relative, &target) || entry == nullptr || entry->kind != ManifestEntry::kLink ||
      entry->target != target)
    return Fail(why, std::string("link not as signed: ") + path);
  return true;
}
