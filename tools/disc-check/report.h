// What disc-check found: the disc as the device reads it, and the findings, errors apart
// from warnings. Printed as text for a person or as JSON for scripts.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "prompt_sound.h"

enum class Severity { kWarning, kError };

struct Finding {
  Severity severity;
  std::string where;  // a path on the disc ("en-gb/upd005.mp3"), or a topic
  std::string text;
};

struct PromptFile {
  std::string language;  // the prompt language it is looked up in
  std::string file;      // the file played, relative to the disc; "" when missing
};

struct PromptRow {
  std::string id;
  std::string when;
  std::vector<PromptFile> files;
};

struct KeyValue {
  std::string key;
  std::string value;
};

struct ImageFact {
  std::string path;  // on the disc
  int partition;
  long long bytes;
  long long blocks;  // of 64 KiB, as written
  long long partitionBytes;
  bool partitionBytesAssumed;  // no --device: the usual size
};

struct MessageSetFact {
  std::string folder;
  long version;
};

struct DiscReport {
  std::string disc;
  std::string run;              // erase, serial-only, firmware, language
  std::vector<KeyValue> facts;  // what the device reads, in order (prompt language, image...)
  std::vector<std::string> languageFolders;
  std::vector<PromptRow> prompts;
  std::vector<Finding> findings;
  // The same facts as fields, for scripts.
  std::string discVersion;    // kel/version.dat as the device reads it; "" when none
  std::string deviceVersion;  // the device's installed firmware; "" when none or no device
  std::vector<ImageFact> images;
  std::vector<MessageSetFact> messageSets;
  std::string discLanguage;  // the prompt language the disc's language.dat gives a firmware or
                             // language run, as the device reads it; "" when none
  std::string serialFile;    // the file the serial number is read from; "" when none
  std::map<std::string, double> promptSeconds;  // per prompt file: how long the device plays it
  std::map<std::string, PromptSound> promptSound;  // per prompt file: its level and edges

  void Fact(const std::string& key, const std::string& value) { facts.push_back({key, value}); }
  void Error(const std::string& where, const std::string& text) {
    findings.push_back({Severity::kError, where, text});
  }
  void Warning(const std::string& where, const std::string& text) {
    findings.push_back({Severity::kWarning, where, text});
  }
  int Count(Severity severity) const;
};

// A JSON string; a byte of no valid UTF-8 sequence is written as the text \xNN.
std::string Json(const std::string& text);

void PrintText(const DiscReport& report, FILE* out);
void PrintJson(const DiscReport& report, FILE* out);
