#include "sim/world.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <linux/kd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

#include "input/keypad_keys.h"
#include "sim/interactive.h"

namespace sim {

int OpenPseudoTerminal(std::string* slavePath, std::string* error) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    if (master >= 0) ::close(master);
    return -1;
  }
  char name[128];
  if (::ptsname_r(master, name, sizeof name) != 0) {
    *error = std::string("ptsname: ") + std::strerror(errno);
    ::close(master);
    return -1;
  }
  *slavePath = name;
  return master;
}

World::~World() { Stop(); }

bool World::Prepare(std::string* error) {
  char resolved[PATH_MAX];
  if (::realpath(options_.deviceDir.c_str(), resolved) == nullptr) {
    *error = "device folder " + options_.deviceDir + ": " + std::strerror(errno);
    return false;
  }
  deviceDir_ = resolved;
  struct stat st;
  if (::stat(deviceDir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "device folder " + options_.deviceDir + " is not a folder";
    return false;
  }
  if (!ReadKeyScript(error)) return false;
  keypadMaster_ = OpenPseudoTerminal(&keypadPath_, error);
  if (keypadMaster_ < 0) return false;
  if (options_.controller != "absent") {
    controllerMaster_ = OpenPseudoTerminal(&controllerPath_, error);
    if (controllerMaster_ < 0) return false;
  }
  return true;
}

Config World::DeviceConfig() const {
  Config config;
  config.deviceDir = deviceDir_;
  config.logPath = options_.logPath;
  config.wavPath = options_.wavPath;
  config.play = options_.play;
  config.speed = options_.speed;
  config.keypadPath = keypadPath_;
  config.controllerPath = controllerPath_;
  config.faults = options_.faults;
  return config;
}

void World::InProgramProcess() {
  // The masters are close-on-exec already; the program must not hold them either, or the
  // lines would never report their far end gone.
  if (keypadMaster_ >= 0) ::close(keypadMaster_);
  if (controllerMaster_ >= 0) ::close(controllerMaster_);
  keypadMaster_ = controllerMaster_ = -1;
}

// A script with a mistake stops the run before the program starts.
bool World::ReadKeyScript(std::string* error) {
  if (options_.keysPath.empty()) return true;
  std::ifstream in(options_.keysPath);
  if (!in) {
    *error = "key script " + options_.keysPath + ": " + std::strerror(errno);
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string why;
  if (!ParseKeyScript(text.str(), &keyScript_, &why)) {
    *error = "key script " + options_.keysPath + " " + why;
    return false;
  }
  return true;
}

void World::SendKeyByte(unsigned char byte) {
  ssize_t ignored = ::write(keypadMaster_, &byte, 1);
  (void)ignored;
  // The key's name from the one table, for readers of the log; a break code names its key
  // and says it was released.
  std::string fields;
  for (const KeypadKey& key : kKeypadKeys)
    if (key.code == (byte & ~scan::kBreakBit)) fields = "\"key\":" + JsonString(key.name) + ",";
  if (byte & scan::kBreakBit) fields += "\"released\":true,";
  Log("key", fields + "\"byte\":" + std::to_string(byte));
}

// The script starts once the program has put the keypad in medium-raw mode: what a person
// types before then is discarded by the program's set-up anyway. When the script ends, the
// keypad stays open and silent.
void World::FeedKeypad() {
  auto send = [this](unsigned char byte) { SendKeyByte(byte); };
  if (options_.interactive) {
    RunInteractive(send, stop_);
    return;
  }
  if (keyScript_.empty()) return;
  while (!stop_ && SharedState().keypadMode.load() != K_MEDIUMRAW)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!stop_) PlayKeyScript(keyScript_, send, stop_);
}

void World::Start() {
  if (controllerMaster_ >= 0) {
    controller_ = std::make_unique<ControllerModel>(controllerMaster_, options_.controller);
    controllerMaster_ = -1;
    controller_->Start();
  }
  keypadFeeder_ = std::thread([this] { FeedKeypad(); });
}

void World::Stop() {
  stop_ = true;
  if (keypadFeeder_.joinable()) keypadFeeder_.join();
  if (controller_) controller_->Stop();
  if (keypadMaster_ >= 0) ::close(keypadMaster_);
  if (controllerMaster_ >= 0) ::close(controllerMaster_);
  keypadMaster_ = controllerMaster_ = -1;
}

}  // namespace sim
