/*
 * Builds throwaway device folders under /tmp and runs the simulator on them as a child process,
 * collecting its output, exit status and device log. The folder makers all go through
 * MakeTestFolder, which notes each path in a list shared under a lock; an exit handler later
 * deletes what is listed. RunSim reads both output pipes until they close or time runs out, reaps
 * the child and only then reads the log, which LogEvents filters. The log lies beside the device
 * folder, so runs on the same folder share one log path.
 */
#include "device_folder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#ifndef UPDATER_SIM_PATH
#error "UPDATER_SIM_PATH must name the updater-sim binary"
#endif

namespace testsupport {

// Makes each level in turn, ignoring mkdir's result so that folders already there are no error.
// "/a//b" makes "/a/" and then "/a/b/".
void MakeDirs(const std::string& path) {
  std::string partial;
  std::stringstream in(path);
  std::string part;
  // Splitting at '/' turns the leading slash into an empty part, which the loop skips; without
  // this an absolute path would become relative.
  if (!path.empty() && path[0] == '/') partial = "/";
  while (std::getline(in, part, '/')) {
    if (part.empty()) continue;
    partial += part + "/";
    ::mkdir(partial.c_str(), 0755);
  }
}

// Close-on-exec: a simulator that another test thread starts meanwhile must not keep the
// file open for writing (an executable held so cannot be started: ETXTBSY).
void WriteFile(const std::string& path, const std::string& contents) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  // write may take fewer bytes than asked, so the loop goes on from `done`. Empty contents skip it
  // and leave an empty file.
  for (size_t done = 0; done < contents.size();) {
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path);
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// The values repeat every 253 bytes, which does not divide a power of two, so neighbouring blocks
// of such a size start at different points of the pattern. With seed 1 the bytes begin 17, 48, 79.
// 0xFF never occurs, so erased flash cannot pass for data.
std::string Pattern(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed) * 17) % 253);
  return bytes;
}

// Casting to unsigned first makes the shifts well defined for negative numbers: -1 gives four 0xFF
// bytes, 0x01020304 gives 04 03 02 01.
std::string SerialRecordBytes(int32_t first, int32_t second, int32_t third) {
  std::string bytes;
  for (int32_t v : {first, second, third})
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return bytes;
}

// A file that cannot be opened reads as an empty string, the same as an empty file; use Exists to
// tell them apart.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

namespace {

// The test binary's folders, removed when it exits (not when a forked simulator or program
// does): a suite left thousands behind in /tmp a run.
struct MadeFolders {
  std::mutex lock;
  std::vector<std::string> paths;
  pid_t maker = 0;
};
MadeFolders& Made() {
  static MadeFolders* made = new MadeFolders;  // never destroyed: read by the exit handler
  return *made;
}

void RemoveMadeFolders() {
  MadeFolders& made = Made();
  std::lock_guard<std::mutex> hold(made.lock);
  // A forked child inherits both the list and the exit handler; comparing process ids keeps it
  // from deleting folders its parent still uses.
  if (::getpid() != made.maker || std::getenv("UPDATER_KEEP_TEST_FOLDERS") != nullptr) return;
  for (const std::string& path : made.paths) {
    // The error_code form does not throw on file system errors; an exception leaving an exit
    // handler would terminate the process.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

}  // namespace

std::string MakeTestFolder(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  MadeFolders& made = Made();
  std::lock_guard<std::mutex> hold(made.lock);
  // `maker` is still 0 on the first call, so the handler is registered once, under the lock,
  // however many threads make folders.
  if (made.maker == 0) {
    made.maker = ::getpid();
    std::atexit(RemoveMadeFolders);
  }
  made.paths.push_back(pattern);
  return pattern;
}

std::string MakeDeviceFolder(long partitionBytes) {
  // The device is a subfolder so that RunSim's log, written to its parent, stays out of the device
  // but is removed with it.
  std::string device = MakeTestFolder("updater-test") + "/device";
  const std::string mainApplication = device + layout::kMainApplication;
  for (const std::string& dir : {device + layout::kDisc, device + layout::kMessageFolder,
                                 std::filesystem::path(mainApplication).parent_path().string()})
    MakeDirs(dir);
  std::string erased(static_cast<size_t>(partitionBytes), '\xff');
  for (const char* partition : layout::kPartitions) {
    MakeDirs(std::filesystem::path(device + partition).parent_path().string());
    WriteFile(device + partition, erased);
  }
  const std::string& kel1 = mainApplication;
  // WriteFile creates files without execute permission, so the script needs the chmod that follows
  // before it can be started.
  WriteFile(kel1, "#!/bin/sh\necho \"kel1 started:$*\"\n");
  ::chmod(kel1.c_str(), 0755);
  return device;
}

std::string MakeUnattendedDeviceFolder() {
  std::string device = MakeDeviceFolder();
  WriteFile(device + layout::kDiscSerialOnlyFile, "");
  return device;
}

namespace {

// The monotonic clock keeps deadlines right when the system time is changed.
double Seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

SimResult RunSim(const std::string& device, const std::vector<std::string>& args,
                 int timeoutSeconds,
                 const std::function<void(pid_t, const std::string&)>& onOutput,
                 TimedSignal timedSignal) {
  std::string logPath = device + "/../device-log.jsonl";
  std::vector<std::string> argvText;
#ifdef UPDATER_SIM_EMULATOR
  {
    // Words are split at '|', not at spaces, so an emulator path or option may contain spaces.
    std::stringstream emulator(UPDATER_SIM_EMULATOR);
    std::string word;
    while (std::getline(emulator, word, '|')) argvText.push_back(word);
  }
#endif
  argvText.insert(argvText.end(), {UPDATER_SIM_PATH, device, "--log", logPath});
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of argvText, which must not change from here on. All of
  // this is built before fork, because a child forked from a threaded process should not allocate
  // memory before exec.
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  // Close-on-exec keeps a simulator started by another thread from inheriting these write ends,
  // which would hold back the end of output here. The copies dup2 makes as 1 and 2 do not carry
  // the flag.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);  // the simulator and everything it starts, to be ended together
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);

  SimResult result;
  double deadline = Seconds() + timeoutSeconds;
  double signalAt = 0;  // set at the first output
  bool signalDue = timedSignal.signal != 0;
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    double left = deadline - Seconds();
    if (left <= 0) {
      result.timedOut = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    if (signalDue && signalAt > 0 && Seconds() >= signalAt) {
      ::kill(pid, timedSignal.signal);  // not yet reaped: the pid is still the simulator's
      signalDue = false;
    }
    // Sleeps until the deadline or the signal, whichever is nearer: with 60 s left and the signal
    // due in 0.5 s, poll gets 501 ms. The added millisecond avoids a run of zero-length polls just
    // before either time.
    double wait = signalDue && signalAt > 0 ? std::min(left, std::max(0.0, signalAt - Seconds())) : left;
    if (::poll(fds, 2, static_cast<int>(wait * 1000) + 1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so the other pipe can still be waited on.
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      if (i == 0 && signalAt == 0) signalAt = Seconds() + timedSignal.afterSeconds;
      // The callback gets all output so far, so a text split over two reads is still found. It
      // runs inside this loop and holds up reading while it works.
      if (i == 0 && onOutput) onOutput(pid, result.out);
    }
  }
  for (auto& fd : fds)
    if (fd.fd >= 0) ::close(fd.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal is reported the way a shell does it: SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.log = Lines(ReadFile(logPath));
  return result;
}

// The closing quote is part of the key, so "exec" does not match a longer event name that begins
// with it. Lines keep their log order.
std::vector<std::string> LogEvents(const SimResult& run, const std::string& event) {
  std::vector<std::string> found;
  std::string key = "\"event\":\"" + event + "\"";
  for (const auto& line : run.log)
    if (line.find(key) != std::string::npos) found.push_back(line);
  return found;
}

}  // namespace testsupport
