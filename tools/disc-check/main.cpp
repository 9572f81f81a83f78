// disc-check DISC_DIR [--device DEVICE_DIR] [--key NAME.pub]... [--json]: what the device will make of an update
// disc, read with the program's own parsers, before the disc is burnt.
// disc-check --layout: where the device and its discs keep what the program reads, as JSON.
// Exit status: 0 nothing would go wrong, 1 errors, 2 bad arguments.
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disc_run.h"
#include "disc_view.h"
#include "layout_facts.h"
#include "platform/console.h"
#include "prompt_sound.h"
#include "report.h"
#include "signature_check.h"

namespace {

constexpr int kClean = 0;
constexpr int kErrors = 1;
constexpr int kBadArguments = 2;

constexpr const char* kUsage =
    "usage: disc-check DISC_DIR [--device DEVICE_DIR] [--key NAME.pub]... [--json]\n"
    "                  [--loudness-spread LU] [--edge-ms MS]\n"
    "       disc-check --layout\n"
    "       disc-check --measure SOUND.wav\n";

int Usage(const char* why) {
  std::fprintf(stderr, "disc-check: %s\n%s", why, kUsage);
  return kBadArguments;
}

bool Folder(const char* path, std::string* absolute) {
  struct stat st;
  char resolved[PATH_MAX];
  if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode) || ::realpath(path, resolved) == nullptr)
    return false;
  *absolute = resolved;
  return true;
}

// A non-negative number, as a whole argument.
bool Number(const char* text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  return end != text && *end == '\0' && *value >= 0 && *value < 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const char* disc = nullptr;
  const char* device = nullptr;
  bool json = false;
  std::vector<std::string> keys;
  SoundLimits limits;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("%s", kUsage);
      return kClean;
    } else if (std::strcmp(argv[i], "--layout") == 0 && argc == 2) {
      PrintLayoutJson(stdout);
      return kClean;
    } else if (std::strcmp(argv[i], "--measure") == 0 && argc == 3) {
      // The loudness of a sound before it is coded, for make-disc's normalising.
      std::string error;
      const PromptSound sound = MeasureWav(argv[2], &error);
      if (!error.empty()) return Usage((std::string(argv[2]) + ": " + error).c_str());
      PrintWavSoundJson(sound, stdout);
      return kClean;
    } else if (std::strcmp(argv[i], "--json") == 0) {
      json = true;
    } else if (std::strcmp(argv[i], "--device") == 0) {
      if (++i == argc) return Usage("--device wants a folder");
      device = argv[i];
    } else if (std::strcmp(argv[i], "--key") == 0) {
      if (++i == argc) return Usage("--key wants a public key file");
      keys.push_back(argv[i]);
    } else if (std::strcmp(argv[i], "--loudness-spread") == 0) {
      if (++i == argc || !Number(argv[i], &limits.loudnessSpreadLu))
        return Usage("--loudness-spread wants a number of LU");
    } else if (std::strcmp(argv[i], "--edge-ms") == 0) {
      if (++i == argc || !Number(argv[i], &limits.edgeMs))
        return Usage("--edge-ms wants a number of milliseconds");
    } else if (argv[i][0] == '-' || disc != nullptr) {
      return Usage((std::string("unexpected argument ") + argv[i]).c_str());
    } else {
      disc = argv[i];
    }
  }
  if (disc == nullptr) return Usage("no disc folder");
  CheckOptions options;
  if (!Folder(disc, &options.disc)) return Usage((std::string(disc) + " is not a folder").c_str());
  if (device != nullptr && !Folder(device, &options.device))
    return Usage((std::string(device) + " is not a folder").c_str());
  SetDiscView(options.disc, options.device);
  // The parsers' progress lines are the device's console, not this report.
  console::SetOutput(-1);

  DiscReport report;
  report.disc = disc;
  CheckDisc(options, &report);
  JudgePromptSound(limits, &report);
  CheckSignature(options.disc, options.device, keys, &report);
  JudgeSignedDisc(options.device, keys, &report);
  if (json) {
    PrintJson(report, stdout);
  } else {
    PrintText(report, stdout);
  }
  return report.Count(Severity::kError) > 0 ? kErrors : kClean;
}
