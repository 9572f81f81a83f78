// Whole update runs through updater-sim: a device with a disc, a key script, faults, and
// what the run said, printed and left on the device.
#pragma once


#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "device_folder.h"
#include "gtest/gtest.h"
#include "messages/message_ids.h"

namespace updatetest {

// One run of the simulator on a fresh device folder (partitions of four blocks unless said
// otherwise, erased).
struct Scenario {
  Scenario() : device(testsupport::MakeDeviceFolder()) {}
  explicit Scenario(long partitionBytes) : device(testsupport::MakeDeviceFolder(partitionBytes)) {}

  void Disc(const std::string& path, const std::string& contents) { File("/cdrom/" + path, contents); }
  void File(const std::string& path, const std::string& contents) {
    std::string full = device + path;
    testsupport::MakeDirs(full.substr(0, full.rfind('/')));
    testsupport::WriteFile(full, contents);
  }
  std::string Read(const std::string& path) const { return testsupport::ReadFile(device + path); }
  bool Exists(const std::string& path) const { return testsupport::Exists(device + path); }

  testsupport::SimResult Run(
      const std::function<void(pid_t, const std::string&)>& onOutput = {}) const {
    std::string script = device + "/../keys.txt";
    testsupport::WriteFile(script, keys);
    std::vector<std::string> args = {"--keys", script, "--speed", speed, "--controller", controller};
    for (const std::string& fault : faults) args.insert(args.end(), {"--fault", fault});
    return testsupport::RunSim(device, args, 120, onOutput);
  }

  std::string device;
  std::string keys;  // the key script
  std::vector<std::string> faults;
  std::string controller = "ready";
  std::string speed = "20";  // device seconds per real second
};

inline std::vector<std::string> Field(const testsupport::SimResult& run, const std::string& event,
                                      const std::string& field) {
  std::vector<std::string> values;
  std::regex pattern("\"" + field + "\":(\"([^\"]*)\"|[a-z0-9-]+)");
  for (const std::string& line : testsupport::LogEvents(run, event)) {
    std::smatch m;
    if (std::regex_search(line, m, pattern)) values.push_back(m[2].matched ? m[2].str() : m[1].str());
  }
  return values;
}

// Message ids in the order they started.
inline std::vector<std::string> Spoken(const testsupport::SimResult& run) {
  return Field(run, "message", "id");
}

// Message ids with the language they were looked up in: "upd011@en-gb".
inline std::vector<std::string> SpokenIn(const testsupport::SimResult& run) {
  std::vector<std::string> ids = Field(run, "message", "id");
  std::vector<std::string> languages = Field(run, "message", "language");
  for (size_t i = 0; i < ids.size() && i < languages.size(); ++i) ids[i] += "@" + languages[i];
  return ids;
}

// A message id with the language it was looked up in, as SpokenIn lists it:
// IdIn(msgid::kLanguageChosen, "en-gb") is "upd011@en-gb" (an empty language for a prompt said
// before any was chosen).
inline std::string IdIn(const char* id, const std::string& language) {
  return std::string(id) + "@" + language;
}

// A message id quoted as the device log's lines carry it, to find its line: "\"upd029\"".
inline std::string Quoted(const char* id) {
  return std::string("\"") + id + "\"";
}

// The remounts that took effect: "rw" or "ro" each.
inline std::vector<std::string> Remounts(const testsupport::SimResult& run) {
  std::vector<std::string> states;
  for (const std::string& line : testsupport::LogEvents(run, "mount"))
    if (line.find("\"result\":\"ok\"") != std::string::npos)
      states.push_back(line.find("\"read_only\":true") != std::string::npos ? "ro" : "rw");
  return states;
}

// `lines` appear in the console in this order (other lines may come between).
inline testing::AssertionResult PrintedInOrder(const std::string& out,
                                               const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    size_t found = out.find(line, at);
    if (found == std::string::npos)
      return testing::AssertionFailure() << "missing in order: \"" << line << "\"\n" << out;
    at = found + line.size();
  }
  return testing::AssertionSuccess();
}

// `ids` were said in this order (others may come between).
inline testing::AssertionResult SaidInOrder(const std::vector<std::string>& spoken,
                                            const std::vector<std::string>& ids) {
  size_t at = 0;
  for (const std::string& id : ids) {
    while (at < spoken.size() && spoken[at] != id) ++at;
    if (at == spoken.size()) {
      std::string all;
      for (const std::string& s : spoken) all += s + " ";
      return testing::AssertionFailure() << "not said in order: " << id << "\nsaid: " << all;
    }
    ++at;
  }
  return testing::AssertionSuccess();
}

inline int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

inline bool HandedOver(const testsupport::SimResult& run) {
  return run.status == 0 && run.out.find("kel1 started:") != std::string::npos;
}

}  // namespace updatetest
