// The manifest reader: one spelling per manifest, and everything else refused with its line.
#include "trust/manifest.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Sixty-four hex digits make the 32 bytes of a SHA-256, so each byte reads back as 0xaa. The
// reader takes lowercase digits only.
const std::string kHash(64, 'a');
const std::string kHeader = std::string(kManifestHeader) + "\n";

// The paths stand in ascending order because the reader refuses any other. The entries cover an
// escaped path, a link and a file of size 0, which is valid.
TEST(DiscManifest, ReadsFilesAndLinksAndWritesThemBackTheSame) {
  const std::string text = kHeader + "file a%20b/%25.m 12 " + kHash + "\n" +
                           "link en-gb/upd005.m ../gener/upd005.m\n" + "file kel/flh0 0 " + kHash +
                           "\n";
  DiscManifest manifest;
  std::string why;
  ASSERT_TRUE(manifest.Parse(text, &why)) << why;
  ASSERT_EQ(manifest.Entries().size(), 3u);
  // Lookup takes the decoded path: %20 is a blank and %25 a percent sign, so "a%20b/%25.m" is
  // found as "a b/%.m".
  const ManifestEntry* named = manifest.Find("a b/%.m");
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->size, 12);
  EXPECT_EQ(named->sha256[0], 0xaa);
  EXPECT_EQ(manifest.Find("en-gb/upd005.m")->target, "../gener/upd005.m");
  EXPECT_EQ(manifest.Find("kel/flh1"), nullptr);
  // ManifestLine ends its line itself and escapes the path again, so header plus lines must equal
  // the input byte for byte. A signature over the text depends on there being just one spelling.
  std::string written = kHeader;
  for (const ManifestEntry& entry : manifest.Entries()) written += ManifestLine(entry);
  EXPECT_EQ(written, text);
}

// The present format: a file of more than one flash block carries each block's hash, in order,
// in one word; the first format, without them, is still read as it was written.
TEST(DiscManifest, ReadsBlockHashesAndTheFirstFormat) {
  const std::string blocks = std::string(64, '1') + std::string(64, '2') + std::string(64, '3');
  // A block is 65536 bytes. A file of exactly that size is one block and carries no block hashes;
  // 131073 is 2 * 65536 + 1, so it needs three, the last for a single byte.
  const std::string text = kHeader + "file kel/flh0 65536 " + kHash + "\n" +
                           "file kel/update.img 131073 " + kHash + " " + blocks + "\n";
  DiscManifest manifest;
  std::string why;
  ASSERT_TRUE(manifest.Parse(text, &why)) << why;
  EXPECT_EQ(manifest.Version(), 2);
  EXPECT_TRUE(manifest.Find("kel/flh0")->blocks.empty());
  const std::vector<uint8_t>& image = manifest.Find("kel/update.img")->blocks;
  ASSERT_EQ(image.size(), 3 * kSha256Bytes);
  // Each block has its own digit, so a swapped or shifted hash shows. The three checks read the
  // first byte of block one, the first of block two and the last of block three, at index 95.
  EXPECT_EQ(image[0], 0x11);
  EXPECT_EQ(image[kSha256Bytes], 0x22);
  EXPECT_EQ(image[2 * kSha256Bytes + kSha256Bytes - 1], 0x33);
  std::string written = kHeader;
  for (const ManifestEntry& entry : manifest.Entries()) written += ManifestLine(entry);
  EXPECT_EQ(written, text);

  // The same manifest object is parsed again, so the version and the blocks of the earlier text
  // must not survive. The size still spans three blocks, yet no block hashes are asked for under
  // this header.
  const std::string first =
      std::string(kManifestHeaderV1) + "\nfile kel/update.img 131073 " + kHash + "\n";
  ASSERT_TRUE(manifest.Parse(first, &why)) << why;
  EXPECT_EQ(manifest.Version(), 1);
  EXPECT_TRUE(manifest.Find("kel/update.img")->blocks.empty());
}

// The name becomes part of the test's name, so it must be unique and hold only characters that
// GoogleTest accepts there.
struct Malformed {
  const char* name;
  std::string text;
  const char* why;
};

class DiscManifestRefuses : public testing::TestWithParam<Malformed> {};

TEST_P(DiscManifestRefuses, WithTheLineAndReason) {
  DiscManifest manifest;
  std::string why;
  EXPECT_FALSE(manifest.Parse(GetParam().text, &why));
  // The whole message is compared, so a text refused for another reason or at another line fails
  // too.
  EXPECT_EQ(why, GetParam().why);
}

// Each text breaks one rule and is otherwise well formed, so the reason is unambiguous. "Twice"
// pairs a link with a file, as a path may occur once whatever its kind. %41 is refused because "A"
// needs no escape. At 65537 bytes two block hashes are due: leaving out the word gives "block
// hashes wrong", while a word of the wrong length or case gives "bad block hashes".
INSTANTIATE_TEST_SUITE_P(
    Texts, DiscManifestRefuses,
    testing::Values(
        Malformed{"Empty", "", "line 1: empty"},
        Malformed{"OtherHeader", "disc-manifest 2\n", "line 1: not a disc manifest"},
        Malformed{"NoLastLineFeed", kHeader + "link a b", "line 2: no line feed at the end"},
        Malformed{"OutOfOrder", kHeader + "link b x\nlink a x\n", "line 3: out of order or twice"},
        Malformed{"Twice", kHeader + "link a x\nfile a 1 " + kHash + "\n",
                  "line 3: out of order or twice"},
        Malformed{"UppercaseHash", kHeader + "file a 1 " + std::string(64, 'A') + "\n",
                  "line 2: bad SHA-256"},
        Malformed{"ShortHash", kHeader + "file a 1 " + kHash.substr(2) + "\n",
                  "line 2: bad SHA-256"},
        Malformed{"SizeWithLeadingZero", kHeader + "file a 01 " + kHash + "\n", "line 2: bad size"},
        Malformed{"NegativeSize", kHeader + "file a -1 " + kHash + "\n", "line 2: bad size"},
        Malformed{"ParentPart", kHeader + "link a/../b x\n", "line 2: bad path"},
        Malformed{"RootedPath", kHeader + "link /a x\n", "line 2: bad path"},
        Malformed{"EmptyPart", kHeader + "link a//b x\n", "line 2: bad path"},
        Malformed{"NeedlessEscape", kHeader + "link %41 x\n", "line 2: bad path"},
        Malformed{"BrokenEscape", kHeader + "link a%2 x\n", "line 2: bad path"},
        Malformed{"LowercaseEscape", kHeader + "link a%e5 x\n", "line 2: bad path"},
        Malformed{"LowercaseEscapedTarget", kHeader + "link a %e5\n", "line 2: bad link target"},
        Malformed{"EmptyTarget", kHeader + "link a %00\n", "line 2: bad link target"},
        Malformed{"DoubleBlank", kHeader + "link a  x\n", "line 2: unknown entry"},
        Malformed{"Folder", kHeader + "dir a x\n", "line 2: unknown entry"},
        Malformed{"BlockHashesMissing", kHeader + "file a 65537 " + kHash + "\n",
                  "line 2: block hashes wrong"},
        Malformed{"BlockHashesOnASmallFile", kHeader + "file a 65536 " + kHash + " " + kHash + "\n",
                  "line 2: block hashes wrong"},
        Malformed{
            "BlockHashesInTheFirstFormat",
            std::string(kManifestHeaderV1) + "\nfile a 65537 " + kHash + " " + kHash + kHash + "\n",
            "line 2: block hashes wrong"},
        Malformed{"OneBlockHashTooFew", kHeader + "file a 65537 " + kHash + " " + kHash + "\n",
                  "line 2: bad block hashes"},
        Malformed{"UppercaseBlockHash",
                  kHeader + "file a 65537 " + kHash + " " + kHash + std::string(64, 'B') + "\n",
                  "line 2: bad block hashes"}),
    [](const testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

}  // namespace
