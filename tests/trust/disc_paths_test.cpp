// A disc path followed through the links the manifest lists, on a simulated device's disc:
// to the file it stands for, or refused with its reason.
#include "trust/disc_paths.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device_folder.h"
#include "gtest/gtest.h"
#include "simulated_device.h"

namespace {

// A symbolic link made on the disc, and whether the manifest agrees with it. The path is relative
// to /cdrom and its folder must exist before the link is made; the target is stored as written and
// may point at nothing.
struct Link {
  std::string path;    // on the disc
  std::string target;  // on the disc
  bool listed;         // in the manifest with this target (else with "elsewhere")
};

// One request and its outcome. A null resolved selects the refusal branch, which then needs a why;
// an accepted row leaves why null.
struct PathCase {
  const char* name;
  std::vector<Link> links;
  const char* path;
  const char* resolved;  // the manifest path, or null when refused
  const char* why;       // the reason's start when refused
};

class ResolveSignedPathCases : public testing::TestWithParam<PathCase> {};

// The same links are built twice, once as real symbolic links and once as manifest lines, so a row
// can make the two disagree. The prompt file itself gets no manifest entry, so the accepted rows
// also show that resolving does not ask for one.
TEST_P(ResolveSignedPathCases, FollowsOnlySignedLinks) {
  const std::string device = updatetest::UseDevice();
  testsupport::MakeDirs(device + "/cdrom/gener");
  testsupport::MakeDirs(device + "/cdrom/en-gb");
  testsupport::WriteFile(device + "/cdrom/gener/upd005.m", "prompt");
  std::vector<std::string> lines;
  for (const Link& link : GetParam().links) {
    ASSERT_EQ(::symlink(link.target.c_str(), (device + "/cdrom/" + link.path).c_str()), 0);
    // An unlisted link still gets an entry, but with another target: this tests a mismatch, not a
    // missing line.
    ManifestEntry entry{
        ManifestEntry::kLink, link.path, 0, {}, link.listed ? link.target : "elsewhere"};
    lines.push_back(ManifestLine(entry));
  }
  // The manifest refuses entries out of path order. Sorting whole lines gives that order only
  // because every line here is a link; with file lines mixed in, the leading word would decide
  // first.
  std::sort(lines.begin(), lines.end());
  std::string text = std::string(kManifestHeader) + "\n";
  for (const std::string& line : lines) text += line;
  DiscManifest manifest;
  std::string why, real;
  ASSERT_TRUE(manifest.Parse(text, &why)) << why;
  const bool resolved = ResolveSignedPath(manifest, GetParam().path, &real, &why);
  if (GetParam().resolved != nullptr) {
    EXPECT_TRUE(resolved) << why;
    EXPECT_EQ(real, GetParam().resolved);
  } else {
    EXPECT_FALSE(resolved) << real;
    // Only the start is compared, so a reason may go on to name the path.
    EXPECT_EQ(why.rfind(GetParam().why, 0), 0u) << why;
  }
}

// Relative targets count from the link's own folder: en-gb/upd005.m with ../gener/upd005.m gives
// gener/upd005.m, while ../../kel/version.dat climbs one level above the disc and is refused.
// Absolute targets count from the simulated device's root, so /cdrom/gener/upd005.m stays on the
// disc and /kel/version.dat does not. In the loop a.m and b.m name each other, so following them
// must end in a refusal rather than run on.
INSTANTIATE_TEST_SUITE_P(
    Discs, ResolveSignedPathCases,
    testing::Values(
        PathCase{"PlainFile", {}, "/cdrom/gener/upd005.m", "gener/upd005.m", nullptr},
        PathCase{
            "DotsInTheName", {}, "/cdrom/en-gb/../gener/./upd005.m", "gener/upd005.m", nullptr},
        PathCase{"SignedLink",
                 {{"en-gb/upd005.m", "../gener/upd005.m", true}},
                 "/cdrom/en-gb/upd005.m",
                 "gener/upd005.m",
                 nullptr},
        PathCase{"SignedFolderLink",
                 {{"fr-fr", "gener", true}},
                 "/cdrom/fr-fr/upd005.m",
                 "gener/upd005.m",
                 nullptr},
        PathCase{"AbsoluteLinkOnTheDisc",
                 {{"en-gb/upd005.m", "/cdrom/gener/upd005.m", true}},
                 "/cdrom/en-gb/upd005.m",
                 "gener/upd005.m",
                 nullptr},
        PathCase{"UnlistedTarget",
                 {{"en-gb/upd005.m", "../gener/upd005.m", false}},
                 "/cdrom/en-gb/upd005.m",
                 nullptr,
                 "link not as signed"},
        PathCase{"LinkOutOfTheDisc",
                 {{"en-gb/upd005.m", "../../kel/version.dat", true}},
                 "/cdrom/en-gb/upd005.m",
                 nullptr,
                 "link out of the disc"},
        PathCase{"AbsoluteLinkOffTheDisc",
                 {{"en-gb/upd005.m", "/kel/version.dat", true}},
                 "/cdrom/en-gb/upd005.m",
                 nullptr,
                 "link out of the disc"},
        PathCase{"Loop",
                 {{"en-gb/a.m", "b.m", true}, {"en-gb/b.m", "a.m", true}},
                 "/cdrom/en-gb/a.m",
                 nullptr,
                 "links in a loop"},
        PathCase{"NotOnTheDisc", {}, "/kel/version.dat", nullptr, "not on the disc"}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

}  // namespace
