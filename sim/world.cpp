#include "sim/world.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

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

void World::Start() {
  // Not built yet: the key script, the person at the terminal and the controller model
  // come with the keypad and controller work. Until then the keypad stays silent and the
  // controller never answers.
}

void World::Stop() {
  if (keypadMaster_ >= 0) ::close(keypadMaster_);
  if (controllerMaster_ >= 0) ::close(controllerMaster_);
  keypadMaster_ = controllerMaster_ = -1;
}

}  // namespace sim
