// Whole update runs through updater-sim: a device with a disc, a key script, faults, and
// what the run said, printed and left on the device.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "device_folder.h"
#include "gtest/gtest.h"

namespace updatetest {

// One run of the simulator on a fresh device folder (partitions of four blocks, erased).
struct Scenario {
  Scenario() : device(testsupport::MakeDeviceFolder()) {}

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
    std::vector<std::string> args = {"--keys", script, "--speed", "20", "--controller", controller};
    for (const std::string& fault : faults) args.insert(args.end(), {"--fault", fault});
    return testsupport::RunSim(device, args, 120, onOutput);
  }

  std::string device;
  std::string keys;  // the key script
  std::vector<std::string> faults;
  std::string controller = "ready";
};

// Why whole runs cannot be played on this simulator, or null when they can: a run that
// needs a key pressed and a controller that reports must hand over. Found out once for
// each build of updater-sim (the answer is kept in /tmp), since every test is a process.
inline const char* SimulatorLacks() {
  static const char* const kNoController = "updater-sim has no power-controller model yet";
  static const char* const kNoKeys = "updater-sim does not play key scripts yet";
  static const char* lacks = [] () -> const char* {
    struct stat st;
    if (::stat(UPDATER_SIM_PATH, &st) != 0) return "no updater-sim";
    std::string answer = "/tmp/updater-sim-probe-" + std::to_string(st.st_ino) + "-" +
                         std::to_string(st.st_mtim.tv_sec) + "-" + std::to_string(st.st_mtim.tv_nsec);
    std::string known = testsupport::ReadFile(answer);
    if (known == "ok") return nullptr;
    if (known == "controller") return kNoController;
    if (known == "keys") return kNoKeys;
    Scenario probe;
    std::string script = probe.device + "/../keys.txt";
    testsupport::WriteFile(script, "after upd008\ntap 3\n");
    testsupport::SimResult run = testsupport::RunSim(
        probe.device, {"--keys", script, "--speed", "20", "--controller", "ready"}, 30);
    const char* why = nullptr;
    known = "ok";
    if (run.out.find("TX_VOLTAGE\n") == std::string::npos) {
      why = kNoController;
      known = "controller";
    } else if (run.out.find("kel1 started:") == std::string::npos) {
      why = kNoKeys;
      known = "keys";
    }
    testsupport::WriteFile(answer, known);
    return why;
  }();
  return lacks;
}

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
