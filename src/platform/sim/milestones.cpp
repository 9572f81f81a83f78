#include "platform/sim/milestones.h"

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "layout/device_layout.h"
#include "platform/sim/device_log.h"
#include "platform/sim/disc.h"
#include "platform/sim/options.h"
#include "platform/sim/paths.h"
#include "platform/sim/shared_state.h"
#include "platform/sim/threads.h"

namespace sim {
namespace {

// A fault's place: "flhN" or "file", and the block or file number there.
struct Place {
  std::string where;
  long at = -1;
};

// Its place, in the last two arguments: signal:SIG:..., crash:THREAD:..., disc-removed:...
bool PlaceOf(const Fault& fault, Place* place) {
  const bool removal = fault.name == "disc-removed" || fault.name == "disc-vanished";
  if (fault.name != "signal" && fault.name != "crash" && !removal) return false;
  const size_t first = removal ? 0 : 1;
  // signal:SIG:rw: at the first read-write remount of "/".
  if (fault.name == "signal" && fault.args.size() == 2 && fault.args[1] == "rw") {
    place->where = "rw";
    place->at = 0;
    return true;
  }
  if (fault.args.size() != first + 2) return false;
  place->where = fault.args[first];
  place->at = std::atol(fault.args[first + 1].c_str());
  return true;
}

int SignalNamed(const std::string& name) {
  if (name == "HUP") return SIGHUP;
  if (name == "INT") return SIGINT;
  if (name == "QUIT") return SIGQUIT;
  return SIGTERM;
}

void Strike(const Fault& fault, const std::string& at, const std::string& path) {
  std::string fields = "\"at\":" + JsonString(at);
  if (!path.empty()) fields += ",\"path\":" + JsonString(path);
  if (fault.name == "signal") {
    Log("signal", "\"signal\":" + JsonString(fault.args[0]) + "," + fields);
    // The program blocks termination signals on all its threads but the one that takes them.
    ::kill(::getpid(), SignalNamed(fault.args[0]));
  } else if (fault.name == "crash") {
    CrashThread(fault.args[0], fields);
  } else {
    RemoveDisc(fields.c_str());
  }
}

// Strikes the faults placed at `where`:`at` that have not struck yet.
void Reached(const char* where, long at, const std::string& path) {
  int number = 0;
  for (const Fault& fault : CurrentConfig().faults) {
    Place place;
    if (!PlaceOf(fault, &place)) continue;
    const int bit = number++;
    if (bit >= kMaxPlacedFaults || place.where != where || place.at != at) continue;
    const uint32_t mask = uint32_t{1} << bit;
    if ((SharedState().placedFaultsStruck.fetch_or(mask) & mask) != 0) continue;
    Strike(fault, place.where == "rw" ? place.where : std::string(where) + ":" + std::to_string(at),
           path);
  }
}

bool IsMessagePowerCut(const Fault& fault) {
  return fault.name == "power-cut" && fault.args.size() == 2 && fault.args[0] == "message";
}

bool AnyPlacedAtFiles() {
  for (const Fault& fault : CurrentConfig().faults) {
    Place place;
    if ((PlaceOf(fault, &place) && place.where == "file") || IsMessagePowerCut(fault)) return true;
  }
  return false;
}

// The power fails with the N-th file just made: it stays as it was created (empty, or the link
// whole), everything written before it stays, and nothing more happens.
void CutPowerAtFile(long n, const std::string& path) {
  for (const Fault& fault : CurrentConfig().faults) {
    if (!IsMessagePowerCut(fault) || std::atol(fault.args[1].c_str()) != n) continue;
    Log("power_cut", "\"at\":" + JsonString("message:" + std::to_string(n)) +
                         ",\"path\":" + JsonString(path));
    SharedState().powerCut = 1;
    for (;;) ::kill(::getpid(), SIGKILL);
  }
}

}  // namespace

bool IsPlacedFault(const Fault& fault) {
  Place place;
  return PlaceOf(fault, &place);
}

void FlashBlockWritten(const std::string& partition, long block) {
  Reached(partition.c_str(), block, "");
}

void RemountedReadWrite() { Reached("rw", 0, ""); }

void FileCreated(const char* path) {
  if (path == nullptr || !AnyPlacedAtFiles()) return;  // no resolving for every file made
  // The folder the name lies in, links and ".." resolved: "upd001.m" from inside /message,
  // "/cdrom/en-gb/../../message/upd001.m" and "/message/upd001.m" are all the same place.
  const std::string name = DevicePath(path);
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return;  // a working folder outside the device
  const std::string folder = slash == 0 ? "/" : name.substr(0, slash);
  if (ResolvedDevicePath(folder.c_str()) != ResolvedDevicePath(layout::kMessageFolder)) return;
  const long n = static_cast<long>(SharedState().messageFilesCreated.fetch_add(1)) + 1;
  Reached("file", n, name);
  CutPowerAtFile(n, name);
}

}  // namespace sim
