// The run as ReadUpdateConfig reads it, and the prompts of that run looked up as the player
// looks them up.
#include "disc_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "disc_view.h"
#include "message_set.h"
#include "messages/message_files.h"
#include "messages/message_ids.h"
#include "messages/numbers.h"
#include "platform/sys.h"
#include "prompt_check.h"
#include "prompt_sound.h"
#include "update/config.h"
#include "update/versions.h"

namespace {

constexpr const char* kGener = layout::kGenericPromptFolder;
constexpr int kDigits = 10;  // the serial number entry says each digit typed

bool Exists(const char* devicePath) {
  struct stat st;
  return sys::Stat(devicePath, &st) == 0;
}

// Puts the run that the program's parser chose into the report's words, with the reason for it.
// Whatever is not one of the three runs tested here is reported and returned as the language menu.
RunKind RunOf(const UpdateConfig& config, DiscReport* report) {
  if (config.run == RunKind::kErase) {
    report->run = "erase";
    report->Fact("why", "erase.dat is on the disc: the settings partition is erased");
    // Both files can be on the disc at once. The run is then an erase, so the serial number file
    // has no effect and gets a warning.
    if (Exists(layout::kDiscSerialOnlyFile))
      report->Warning("serialonly.dat", "ignored: erase.dat wins");
    return RunKind::kErase;
  }
  if (config.run == RunKind::kSerialOnly) {
    report->run = "serial-only";
    report->Fact("why", "serialonly.dat is on the disc: only the serial number is written");
    return RunKind::kSerialOnly;
  }
  if (config.run == RunKind::kFirmware) {
    report->run = "firmware";
    report->Fact("why",
                 "a root image is on the disc: boot loader, kernel and root image are written");
    return RunKind::kFirmware;
  }
  report->run = "language";
  report->Fact("why", "no erase.dat, serialonly.dat or root image: the language menu");
  return RunKind::kLanguageMenu;
}

// Neither the disc nor a given device says the prompt language: each device's own file does.
bool EachDeviceDecides(const CheckOptions& options) {
  return !Exists(layout::kDiscLanguageFile) && options.device.empty();
}

// Gives only the wording for the report; the language itself comes from the config. The order of
// the tests shows which file counts: the disc's goes before the device's.
std::string LanguageSource(const CheckOptions& options) {
  if (Exists(layout::kDiscLanguageFile)) return "the disc's language.dat";
  if (!options.device.empty() && Exists(layout::kLanguageFile)) return "the device's /language.dat";
  return "neither the disc nor the device has a language.dat";
}

// The prompt languages to look prompts up in: the one read, and, when the device's own file
// decides and no device was given, each language folder (a device of that language).
std::vector<std::string> PromptLanguages(const CheckOptions& options, const UpdateConfig& config,
                                         const std::vector<std::string>& folders) {
  // The erase and serial-only runs keep this single entry. Otherwise, with no language.dat on the
  // disc, no device given and folders EN and FR, the result is EN and FR, and each prompt is
  // looked up twice.
  const std::vector<std::string> read{config.language};
  if (config.run == RunKind::kErase || config.run == RunKind::kSerialOnly) return read;
  return EachDeviceDecides(options) && !folders.empty() ? folders : read;
}

void CheckPromptLanguage(const UpdateConfig& config, const std::vector<std::string>& folders,
                         DiscReport* report) {
  const std::string language = config.language;
  // Tested before the folder list, so a name with a slash or ".." gets this error alone and not
  // the warning below as well.
  if (language.find('/') != std::string::npos || language.find("..") != std::string::npos) {
    report->Error("language.dat", "names \"" + language +
                                      "\": the device looks for its prompts "
                                      "and its image outside the disc (" +
                                      std::string(layout::kDiscFolder) + language + ")");
  } else if (language != kGener && !folders.empty() &&
             std::find(folders.begin(), folders.end(), language) == folders.end()) {
    // Only a warning, because the prompts can still be found in gener/. With no language folders
    // at all there is nothing to compare with, and nothing is said.
    report->Warning("language.dat", "the prompt language \"" + language +
                                        "\" is no folder "
                                        "of the disc: every prompt comes from gener/");
  }
}

// The id is compared through a std::string, so the characters count and not the addresses.
bool SaidInRun(const msgid::MessageId& message, RunKind run) {
  // The language menu's own prompt is said in the folder chosen, never in the device's language.
  return message.runs.Has(run) && message.id != std::string(msgid::kLanguageChosen);
}

// Each device speaks its own language: one set to a language the disc has no folder for
// finds its prompts in gener/ only.
void CheckUncoveredLanguages(RunKind run, const std::vector<std::string>& folders,
                             DiscReport* report) {
  // `said` counts the prompts of this run and `inGener` those found with gener as the language. If
  // both are 12, no player goes without a prompt and there is no warning; with 9 of 12 the warning
  // names both numbers.
  int said = 0, inGener = 0;
  for (const msgid::MessageId& message : msgid::kMessageIds) {
    if (!SaidInRun(message, run)) continue;
    ++said;
    char path[kMessagePathSize];
    if (FindMessageFile(message.id, kGener, path) != MessageFileKind::kNone) ++inGener;
  }
  if (inGener == said) return;
  // Sorted in a copy, so the warning lists the folders in a fixed order while the caller's list
  // keeps its own.
  std::vector<std::string> sorted = folders;
  std::sort(sorted.begin(), sorted.end());
  std::string covered;
  for (const auto& folder : sorted) covered += (covered.empty() ? "" : ", ") + folder;
  report->Warning("language.dat",
                  "none on the disc: a player set to a language the disc has no folder for "
                  "hears only " +
                      std::to_string(inGener) + " of the " + std::to_string(said) +
                      " prompts of this run (those in gener/); the disc covers " +
                      (covered.empty() ? std::string("no language") : covered));
}

// One of these is passed through all rows of a run, so `checked` covers every prompt and language
// together.
struct PromptLookup {
  DiscReport* report;
  std::set<std::string> checked;  // files already checked for their sound
};

// The file the player plays for `id` in `language`, checked once; "" when missing.
std::string Lookup(const char* id, const std::string& language, PromptLookup* lookup) {
  char path[kMessagePathSize];
  const MessageFileKind kind = FindMessageFile(id, language.c_str(), path);
  if (kind == MessageFileKind::kNone) return "";
  // This name is the key in `checked`, `promptSeconds` and `promptSound` alike, so a file must
  // have one spelling. Leading slashes are cut before its first use.
  std::string where = layout::OnDisc(path);
  while (!where.empty() && where[0] == '/') where.erase(0, 1);
  // insert gives false for a file seen before. A gener/ prompt that serves three languages is thus
  // checked and measured once, yet its name is returned for all three.
  if (!lookup->checked.insert(where).second) return where;
  struct stat st;
  if (sys::Stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    lookup->report->Error(where, "not a regular file: the player cannot play it");
  } else if (kind == MessageFileKind::kMpeg) {
    lookup->report->promptSeconds[where] = CheckMpegPrompt(path, where, lookup->report);
    // A file too large to decode, or silent, has no sound to measure.
    if (lookup->report->promptSeconds[where] > 0)
      lookup->report->promptSound[where] = MeasureMpegPrompt(path);
  } else {
    lookup->report->promptSeconds[where] = CheckAdpcmPrompt(path, where, lookup->report);
    if (lookup->report->promptSeconds[where] > 0)
      lookup->report->promptSound[where] = MeasureAdpcmPrompt(path);
  }
  return where;
}

// Adds one row for each prompt, with one entry for each language. A missing file keeps its entry
// with an empty name, so the row shows the gap, and it is reported as an error as well.
void AddRow(const char* id, const std::string& when, const std::vector<std::string>& languages,
            PromptLookup* lookup) {
  PromptRow row{id, when, {}};
  for (const auto& language : languages) {
    const std::string file = Lookup(id, language, lookup);
    row.files.push_back({language, file});
    if (!file.empty()) continue;
    // An empty language means the disc's top folder. The message names gener/ as the second place
    // searched, except when gener is itself the language: "EN/ and in gener/", but only "gener/".
    std::string where = language.empty() ? std::string("the disc's top folder") : language + "/";
    if (language != kGener) where += " and in gener/";
    lookup->report->Error(std::string("prompt ") + id,
                          "missing in " + where + ": nothing is said (" + when + ")");
  }
  lookup->report->prompts.push_back(row);
}

int CollectWord(const char* id, void* words) {
  // `words` has to point to a vector of strings, as NumberWords passes it; the cast cannot check
  // that.
  static_cast<std::vector<std::string>*>(words)->push_back(id);
  return 0;
}

// The number words of the run: the disc's version, and the digits of the serial number entry.
std::vector<std::string> NumberWords(RunKind run, bool serialFile) {
  // The list may hold a word more than once, for instance for version 1.2.1; CheckDisc drops the
  // repeats. The version starts as zeros in case the disc's file cannot be read.
  std::vector<std::string> words;
  if (run == RunKind::kFirmware) {
    VersionTriple version{};
    ReadVersion(layout::kDiscVersionFile, &version);
    for (int32_t n : {version.major, version.minor, version.build})
      ForEachNumberWord(n, CollectWord, &words);
  }
  if (serialFile)
    for (int digit = 0; digit < kDigits; ++digit) ForEachNumberWord(digit, CollectWord, &words);
  return words;
}

// Each folder needs two prompts from different places: the confirmation from the folder itself,
// and its spoken name from gener/, where the folder's name serves as the prompt id.
void AddLanguageRows(const std::vector<std::string>& folders, PromptLookup* lookup) {
  for (const auto& folder : folders) {
    AddRow(msgid::kLanguageChosen, "the language menu on " + folder, {folder}, lookup);
    // The confirmation row above is still added for such a folder; only the row for its name is
    // left out, since the error already says that the name is not spoken.
    if (folder[0] == 'P') {
      lookup->report->Error(folder,
                            "a language folder whose name begins with \"P\": the player "
                            "takes its name for a pause and says nothing in the menu");
      continue;
    }
    AddRow(folder.c_str(), "the name of " + folder + " in the language menu", {kGener}, lookup);
  }
}

// The program keeps its language list until it hands the device over; the checker is done
// with it once the names are copied.
void FreeLanguages(UpdateConfig* config) {
  // The head moves on before its node is deleted, so the list is never left pointing at freed
  // memory and ends as null.
  while (LanguageNode* node = config->languages) {
    config->languages = node->next;
    delete node;
  }
}

}  // namespace

// Reads the config once and works from it: first the language folders, then the run, then the
// control files that this run uses, then its prompts. The run decides which of the steps in
// between are taken.
void CheckDisc(const CheckOptions& options, DiscReport* report) {
  UpdateConfig config{};
  ReadUpdateConfig(&config);
  std::vector<std::string> folders;
  for (LanguageNode* node = config.languages; node != nullptr; node = node->next)
    folders.push_back(node->name);
  FreeLanguages(&config);
  if (folders.empty() && config.run != RunKind::kErase && config.run != RunKind::kSerialOnly) {
    // The firmware run does not scan; its prompt languages are the folders all the same.
    if (DIR* dir = sys::OpenDir(layout::kDisc)) {
      while (struct dirent* entry = sys::ReadDir(dir))
        if (layout::IsLanguageFolderName(entry->d_name)) folders.push_back(entry->d_name);
      sys::CloseDir(dir);
    }
  }
  report->languageFolders = folders;
  const RunKind run = RunOf(config, report);
  // The report's disc language is filled only when the disc itself decides it and the run uses a
  // prompt language.
  if (!(RunKind::kErase | RunKind::kSerialOnly).Has(run) && Exists(layout::kDiscLanguageFile))
    report->discLanguage = config.language;
  report->Fact("prompt language",
               "\"" + std::string(config.language) + "\" (" +
                   ((RunKind::kErase | RunKind::kSerialOnly).Has(run)
                        ? std::string("none in this run: the disc's top folder, then gener/")
                        : LanguageSource(options)) +
                   ")");
  if (!(RunKind::kErase | RunKind::kSerialOnly).Has(run) && EachDeviceDecides(options))
    report->Fact("prompt language per device",
                 "each device speaks the language of its own "
                 "/language.dat: the prompts are shown for each "
                 "language folder (give --device for one device)");
  if (!(RunKind::kErase | RunKind::kSerialOnly).Has(run)) {
    CheckPromptLanguage(config, folders, report);
    if (EachDeviceDecides(options)) CheckUncoveredLanguages(run, folders, report);
  }
  // Stays false in the erase and language menu runs, so NumberWords adds no digits there even if a
  // serial file is on the disc.
  bool serialFile = false;
  if (run == RunKind::kFirmware || run == RunKind::kSerialOnly)
    serialFile = CheckSerialFile(report);
  if (run == RunKind::kFirmware) {
    char image[kMessagePathSize * 2];
    // The root image's path depends on the prompt language, so it is worked out here and handed to
    // CheckImages.
    RootImagePath(config.language, image, sizeof image);
    report->Fact("root image", layout::OnDisc(image));
    CheckFirmwareVersion(options, report);
    CheckImages(options, image, report);
  }
  if (run == RunKind::kLanguageMenu) {
    if (folders.empty())
      report->Error("disc", "no language folder: the language menu offers nothing");
    for (const auto& folder : folders) CheckMessageSet(folder, !options.device.empty(), report);
  }
  PromptLookup lookup{report, {}};
  const std::vector<std::string> languages = PromptLanguages(options, config, folders);
  for (const msgid::MessageId& message : msgid::kMessageIds)
    if (SaidInRun(message, run)) AddRow(message.id, message.when, languages, &lookup);
  if (run == RunKind::kLanguageMenu) AddLanguageRows(folders, &lookup);
  // Keeps one row for each number word: the 1 that comes twice in version 1.2.1, and perhaps again
  // among the serial digits, is listed once.
  std::set<std::string> said;
  for (const auto& word : NumberWords(run, serialFile))
    if (said.insert(word).second) AddRow(word.c_str(), "number word", languages, &lookup);
  // Done in every run, whichever files that run reads, so a bad link or odd entry anywhere in the
  // walked folders is reported.
  CheckEntries(options, report);
}
