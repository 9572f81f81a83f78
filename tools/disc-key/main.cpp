// disc-key: signing keys for update discs, and disc folders signed with them.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "disc_signing.h"

namespace {

// Tells a wrong command line (2) apart from work that failed (1).
constexpr int kBadArguments = 2;

constexpr char kUsage[] =
    "usage: disc-key new NAME              writes NAME.key (secret, mode 0600) and NAME.pub\n"
    "       disc-key sign NAME.key DISC_DIR  writes the manifest and its signature into DISC_DIR\n";

int Failed(const std::string& why) {
  std::fprintf(stderr, "disc-key: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The program name is dropped, so running without arguments leaves `args` empty and falls
  // through to the usage text at the end.
  std::vector<std::string> args(argv + 1, argv + argc);
  // Help that was asked for goes to stdout with status 0; the same text after a mistake goes to
  // stderr.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string why;
  if (args.size() == 2 && args[0] == "new") {
    if (!MakeKeyPair(args[1], &why)) return Failed(why);
    std::printf("%s.key (keep it secret, never on a disc) and %s.pub written\n", args[1].c_str(),
                args[1].c_str());
    return 0;
  }
  if (args.size() == 3 && args[0] == "sign") {
    std::vector<uint8_t> key;
    // Signing starts only after the key was read, and `why` holds the reason of whichever step
    // failed.
    if (!ReadSecretKey(args[1], &key, &why) || !SignDiscFolder(key, args[2], &why))
      return Failed(why);
    std::printf("%s signed\n", args[2].c_str());
    return 0;
  }
  std::fputs(kUsage, stderr);
  return kBadArguments;
}
