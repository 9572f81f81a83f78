// The simulator's own pieces for updater-vm, which runs the device binary in an emulated
// machine: one key-script parser and one power-controller model for both ways of running.
//
//   updater-vm-host keys FILE
//       parses a key script; prints one command a line: "tap|press|release CODE",
//       "hold CODE N", "wait MS", "after ID[|ID...]", "busy MS".
//   updater-vm-host keymap
//       the PC keys of --interactive: one "BYTE CODE" a line, then the map as shown at start.
//   updater-vm-host controller SOCKET MODE [--log FILE] [--fault controller-hangup:MS]
//       listens on the Unix socket SOCKET for the emulator's end of the serial line, then,
//       once a line arrives on standard input (the program started), runs the controller model
//       on it until standard input ends.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/sim/sim.h"
#include "sim/controller.h"
#include "sim/interactive.h"
#include "sim/key_script.h"
#include "sim/options.h"

namespace {

int PrintKeys(const char* path) {
  std::ifstream file(path);
  if (!file) {
    std::fprintf(stderr, "updater-vm-host: %s: cannot read\n", path);
    return 2;
  }
  std::stringstream text;
  text << file.rdbuf();
  std::vector<sim::KeyCommand> commands;
  std::string error;
  if (!sim::ParseKeyScript(text.str(), &commands, &error)) {
    std::fprintf(stderr, "updater-vm-host: %s: %s\n", path, error.c_str());
    return 2;
  }
  for (const sim::KeyCommand& c : commands) {
    switch (c.kind) {
      case sim::KeyCommand::kTap:
        std::printf("tap %d\n", c.code);
        break;
      case sim::KeyCommand::kPress:
        std::printf("press %d\n", c.code);
        break;
      case sim::KeyCommand::kRelease:
        std::printf("release %d\n", c.code);
        break;
      case sim::KeyCommand::kHold:
        std::printf("hold %d %ld\n", c.code, c.number);
        break;
      case sim::KeyCommand::kWait:
        std::printf("wait %ld\n", c.number);
        break;
      case sim::KeyCommand::kAfter:
        std::printf("after %s\n", c.messageId.c_str());
        break;
      case sim::KeyCommand::kBusy:
        std::printf("busy %ld\n", c.number);
        break;
    }
  }
  return 0;
}

int PrintKeyMap() {
  for (int key = 0; key < 256; ++key) {
    const int code = sim::ScanCodeOfPcKey(static_cast<unsigned char>(key));
    if (code >= 0) std::printf("%d %d\n", key, code);
  }
  std::printf("%s", sim::PcKeyMap());
  return 0;
}

int Listen(const char* path) {
  int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (server < 0 || std::strlen(path) >= sizeof address.sun_path) return -1;
  std::strcpy(address.sun_path, path);
  ::unlink(path);
  if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(server, 1) != 0)
    return -1;
  return server;
}

int RunController(int argc, char** argv) {
  if (argc < 2) return 2;
  sim::Config config;
  const std::string mode = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--log") == 0) {
      config.logPath = argv[i + 1];
    } else if (std::strcmp(argv[i], "--fault") == 0) {
      sim::Fault fault;
      std::string error;
      if (!sim::ParseFault(argv[i + 1], &fault, &error)) {
        std::fprintf(stderr, "updater-vm-host: %s\n", error.c_str());
        return 2;
      }
      config.faults.push_back(fault);
    }
  }
  int server = Listen(argv[0]);
  if (server < 0) {
    std::perror("updater-vm-host: socket");
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  int line = ::accept(server, nullptr, nullptr);
  ::close(server);
  if (line < 0) return 1;
  std::string started;
  if (!std::getline(std::cin, started)) return 0;
  // The device's clock starts with the program, as in the simulator.
  if (!sim::Configure(config)) return 1;
  sim::ControllerModel model(line, mode);
  model.Start();
  std::string rest;
  while (std::getline(std::cin, rest)) {
  }
  model.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "keys") == 0) return PrintKeys(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "keymap") == 0) return PrintKeyMap();
  if (argc >= 4 && std::strcmp(argv[1], "controller") == 0)
    return RunController(argc - 2, argv + 2);
  std::fprintf(stderr,
               "usage: updater-vm-host keys FILE | keymap | controller SOCKET MODE [--log FILE] "
               "[--fault controller-hangup:MS]\n");
  return 2;
}
