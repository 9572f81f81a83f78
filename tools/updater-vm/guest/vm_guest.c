// The guest's helper in the emulated device, one static binary for three jobs:
//
//   vm-guest run [--pid1|--under-pid1] CONTROL_PORT PROGRAM...
//       process 1's part: starts PROGRAM as its grandchild (as process 1's child with
//       --under-pid1, as process 1 itself with --pid1), as updater-sim does, behind a
//       seccomp gate that answers only the keypad driver's private status request, which the
//       kernel's virtual terminal does not know; takes "busy MS" and "signal SIG" from the
//       host on CONTROL_PORT, tells the host "exit STATUS", and powers the machine off.
//   vm-guest watch EVENTS_PORT DIR...
//       reports "start PATH" for the first read of a file after it was opened under the
//       folders (a prompt starts playing), and "open PATH" for device files opened.
//   vm-guest capture SOUND_PORT
//       copies the sound loopback's capture side to the host, each run of samples headed by
//       its rate and channel count, so the host can rebuild what was played, and "X" when
//       the playing side ran dry (an underrun).
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <sys/soundcard.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <dirent.h>
#include <time.h>
#include <unistd.h>

enum { kKeypadStatus = 0x1234 };
enum { kPollMillis = 20 };

static int64_t NowMillis(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static void Say(int port, const char* text) {
  size_t left = strlen(text);
  while (left > 0) {
    ssize_t n = write(port, text, left);
    if (n <= 0) return;
    text += n;
    left -= (size_t)n;
  }
}

// ---- the gate -------------------------------------------------------------------------------

static int InstallGate(void) {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_ARM, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kKeypadStatus, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  return (int)syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER,
                      &program);
}

// One byte of data carrying a descriptor (SCM_RIGHTS): the message both ends lay out alike.
struct FdMessage {
  char data;
  struct iovec iov;
  union {
    struct cmsghdr header;
    char room[CMSG_SPACE(sizeof(int))];
  } control;
  struct msghdr message;
};

static void PrepareFdMessage(struct FdMessage* m) {
  memset(m, 0, sizeof *m);
  m->iov.iov_base = &m->data;
  m->iov.iov_len = 1;
  m->message.msg_iov = &m->iov;
  m->message.msg_iovlen = 1;
  m->message.msg_control = m->control.room;
  m->message.msg_controllen = sizeof m->control.room;
}

static void SendFd(int socket, int fd) {
  struct FdMessage m;
  PrepareFdMessage(&m);
  struct cmsghdr* c = CMSG_FIRSTHDR(&m.message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(c), &fd, sizeof fd);
  sendmsg(socket, &m.message, 0);
}

static int ReceiveFd(int socket) {
  struct FdMessage m;
  PrepareFdMessage(&m);
  if (recvmsg(socket, &m.message, 0) <= 0) return -1;
  struct cmsghdr* c = CMSG_FIRSTHDR(&m.message);
  if (c == NULL || c->cmsg_type != SCM_RIGHTS) return -1;
  int fd;
  memcpy(&fd, CMSG_DATA(c), sizeof fd);
  return fd;
}

struct Gate {
  int listener;           // -1 once the gated processes are gone
  int64_t busyUntil;      // monotonic ms; the status request answers "busy" before it
};

static void AnswerStatusRequest(struct Gate* gate) {
  struct seccomp_notif request;
  struct seccomp_notif_resp response;
  memset(&request, 0, sizeof request);
  if (ioctl(gate->listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
    if (errno != EINTR && errno != ENOENT) {
      close(gate->listener);
      gate->listener = -1;
    }
    return;
  }
  memset(&response, 0, sizeof response);
  response.id = request.id;
  response.val = NowMillis() < gate->busyUntil ? 1 : 0;
  ioctl(gate->listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

static int SignalByName(const char* name) {
  static const struct { const char* name; int number; } kSignals[] = {
      {"HUP", SIGHUP}, {"INT", SIGINT}, {"QUIT", SIGQUIT}, {"TERM", SIGTERM}, {"KILL", SIGKILL}};
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    if (strcmp(kSignals[i].name, name) == 0) return kSignals[i].number;
  return 0;
}

// One command from the host a line: "busy MS" or "signal SIG".
static void TakeCommand(struct Gate* gate, const char* line, pid_t program) {
  long number;
  char name[16];
  if (sscanf(line, "busy %ld", &number) == 1) {
    gate->busyUntil = NowMillis() + number;
  } else if (sscanf(line, "signal %15s", name) == 1 && SignalByName(name) != 0) {
    kill(program, SignalByName(name));
  }
}

// True once "/" is mounted read-write (the program's remount before the message update).
static int RootWritable(void) {
  FILE* mounts = fopen("/proc/mounts", "r");
  if (mounts == NULL) return 0;
  char device[256], point[256], type[64], options[512];
  int writable = 0;
  while (fscanf(mounts, "%255s %255s %63s %511s %*d %*d", device, point, type, options) == 4)
    if (strcmp(point, "/") == 0) writable = strncmp(options, "rw", 2) == 0;
  fclose(mounts);
  return writable;
}

// Serves the gate and the host's commands until `program` ends; returns its wait status
// (or -1 when process 1 is the program and the gate only serves). Signals go to
// `signalled`, the program's own process (not a process between it and process 1).
static int Serve(struct Gate* gate, int port, pid_t program, pid_t signalled) {
  char line[128];
  size_t used = 0;
  int rootWritable = 0;  // told the host once: its faults placed at the remount strike
  for (;;) {
    if (!rootWritable && RootWritable()) {
      rootWritable = 1;
      Say(port, "rw\n");
    }
    if (program > 0) {
      int status;
      pid_t ended;
      while ((ended = waitpid(-1, &status, WNOHANG)) > 0)
        if (ended == program) return status;
    }
    struct pollfd fds[2] = {{port, POLLIN, 0}, {gate->listener, POLLIN, 0}};
    int count = gate->listener >= 0 ? 2 : 1;
    if (poll(fds, (nfds_t)count, kPollMillis) <= 0) continue;
    if (count == 2 && (fds[1].revents & POLLIN)) AnswerStatusRequest(gate);
    if (count == 2 && (fds[1].revents & (POLLHUP | POLLERR)) && !(fds[1].revents & POLLIN)) {
      close(gate->listener);
      gate->listener = -1;
    }
    if (fds[0].revents & POLLIN) {
      ssize_t n = read(port, line + used, sizeof line - 1 - used);
      if (n <= 0) continue;
      used += (size_t)n;
      line[used] = '\0';
      char* end;
      while ((end = strchr(line, '\n')) != NULL) {
        *end = '\0';
        TakeCommand(gate, line, signalled);
        used -= (size_t)(end + 1 - line);
        memmove(line, end + 1, used + 1);
      }
      if (used == sizeof line - 1) used = 0;
    }
  }
}

// The program's side: the gate installed, its listener handed to the supervisor, the program
// started. With `intermediate` a process of its own stands between process 1 and the program
// (so that the program is not process 1's child), ending as the program ends.
static void StartProgram(int socket, char** program, int intermediate) {
  if (intermediate) {
    pid_t child = fork();
    if (child > 0) {
      int status;
      close(socket);
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
  }
  int listener = InstallGate();
  if (listener < 0) perror("seccomp");
  SendFd(socket, listener);
  // Its process id as process 1's side cannot know it: the program keeps it across the exec.
  pid_t self = getpid();
  ssize_t sent = write(socket, &self, sizeof self);
  (void)sent;
  close(socket);
  execv(program[0], program);
  perror(program[0]);
  _exit(127);
}

static int Run(int argc, char** argv) {
  int pid1 = 0, underPid1 = 0;
  for (; argc > 0 && strncmp(argv[0], "--", 2) == 0; ++argv, --argc) {
    if (strcmp(argv[0], "--pid1") == 0) pid1 = 1;
    if (strcmp(argv[0], "--under-pid1") == 0) underPid1 = 1;
  }
  if (argc < 2) return 2;
  int port = open(argv[0], O_RDWR | O_NOCTTY);
  if (port < 0) {
    perror(argv[0]);
    return 1;
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 1;
  pid_t child = fork();
  if (child < 0) return 1;
  if ((child == 0) != pid1) {
    close(pair[0]);
    close(port);
    StartProgram(pair[1], argv + 1, !pid1 && !underPid1);
  }
  close(pair[1]);
  struct Gate gate = {ReceiveFd(pair[0]), 0};
  pid_t program = 0;
  if (read(pair[0], &program, sizeof program) != (ssize_t)sizeof program || program <= 0)
    program = pid1 ? 1 : child;
  close(pair[0]);
  Say(port, "start\n");
  int status = Serve(&gate, port, pid1 ? 0 : child, program);
  char text[32];
  snprintf(text, sizeof text, "exit %d\n",
           WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  Say(port, text);
  sync();
  reboot(RB_POWER_OFF);
  return 0;
}

// ---- the prompt watcher ---------------------------------------------------------------------

enum { kMaxWatches = 512 };
static char* watchedPaths[kMaxWatches];

static void WatchTree(int notify, const char* path) {
  int wd = inotify_add_watch(notify, path, IN_OPEN | IN_ACCESS | IN_ONLYDIR);
  if (wd < 0 || wd >= kMaxWatches) return;
  free(watchedPaths[wd]);
  watchedPaths[wd] = strdup(path);
  DIR* dir = opendir(path);
  if (dir == NULL) return;
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    if (entry->d_name[0] == '.') continue;
    char child[1024];
    snprintf(child, sizeof child, "%s/%s", path, entry->d_name);
    struct stat st;
    if (lstat(child, &st) == 0 && S_ISDIR(st.st_mode)) WatchTree(notify, child);
  }
  closedir(dir);
}

// Files opened and not read since.
enum { kMaxPending = 256 };
static char* pending[kMaxPending];

static void Pend(const char* path) {
  for (int i = 0; i < kMaxPending; ++i)
    if (pending[i] != NULL && strcmp(pending[i], path) == 0) return;
  for (int i = 0; i < kMaxPending; ++i)
    if (pending[i] == NULL) {
      pending[i] = strdup(path);
      return;
    }
}

static int Unpend(const char* path) {
  for (int i = 0; i < kMaxPending; ++i)
    if (pending[i] != NULL && strcmp(pending[i], path) == 0) {
      free(pending[i]);
      pending[i] = NULL;
      return 1;
    }
  return 0;
}

static int Watch(int argc, char** argv) {
  if (argc < 2) return 2;
  int port = open(argv[0], O_WRONLY | O_NOCTTY);
  int notify = inotify_init1(0);
  if (port < 0 || notify < 0) return 1;
  for (int i = 1; i < argc; ++i) WatchTree(notify, argv[i]);
  char events[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
  for (;;) {
    ssize_t n = read(notify, events, sizeof events);
    if (n <= 0) return 1;
    for (char* at = events; at < events + n;) {
      struct inotify_event* event = (struct inotify_event*)at;
      at += sizeof *event + event->len;
      if ((event->mask & IN_ISDIR) || event->len == 0 || event->wd >= kMaxWatches ||
          watchedPaths[event->wd] == NULL)
        continue;
      char path[1024];
      snprintf(path, sizeof path, "%s/%s", watchedPaths[event->wd], event->name);
      if (event->mask & IN_OPEN) {
        Pend(path);
        if (strncmp(path, "/dev/", 5) != 0) continue;
      } else if (!Unpend(path)) {
        continue;
      }
      // A file's first read after an open is when it starts playing: prompts are held open
      // ahead of time.
      char line[1100];
      snprintf(line, sizeof line, "%s %s\n", (event->mask & IN_OPEN) ? "open" : "start", path);
      Say(port, line);
    }
  }
}

// ---- the sound capture ----------------------------------------------------------------------

// The playing side's settings, as the kernel reports them; 0 while it is closed.
static int PlaybackSettings(int* rate, int* channels) {
  FILE* f = fopen("/proc/asound/card0/pcm0p/sub0/hw_params", "r");
  if (f == NULL) return 0;
  char line[128];
  *rate = *channels = 0;
  while (fgets(line, sizeof line, f) != NULL) {
    sscanf(line, "rate: %d", rate);
    sscanf(line, "channels: %d", channels);
  }
  fclose(f);
  return *rate > 0 && *channels > 0;
}

// Frames on the sound port are written whole, from the reader and the underrun watch alike.
static pthread_mutex_t portLock = PTHREAD_MUTEX_INITIALIZER;
static int soundPort = -1;

static void SendFrame(const char* head, const void* data, size_t count) {
  pthread_mutex_lock(&portLock);
  Say(soundPort, head);
  for (size_t done = 0; done < count;) {
    ssize_t w = write(soundPort, (const char*)data + done, count - done);
    if (w <= 0) break;
    done += (size_t)w;
  }
  pthread_mutex_unlock(&portLock);
}

// The playing side runs dry: the kernel holds it in XRUN until the next write restarts it.
// Polled, so a gap shorter than the poll may pass unseen; the poll is cheap (one read of a
// file kept open), since on a slowed core it takes from the program's share.
enum { kUnderrunPollMicros = 5000 };

static void* WatchUnderruns(void* unused) {
  (void)unused;
  int inUnderrun = 0;
  int fd = -1;
  for (;;) {
    char text[512] = "";
    if (fd < 0) fd = open("/proc/asound/card0/pcm0p/sub0/status", O_RDONLY);
    ssize_t n = fd >= 0 ? pread(fd, text, sizeof text - 1, 0) : -1;
    text[n > 0 ? n : 0] = '\0';
    int now = strstr(text, "state: XRUN") != NULL;
    if (now && !inUnderrun) SendFrame("X\n", NULL, 0);
    inUnderrun = now;
    usleep(kUnderrunPollMicros);
  }
  return NULL;
}

static int Capture(int argc, char** argv) {
  if (argc < 1) return 2;
  int port = open(argv[0], O_WRONLY | O_NOCTTY);
  if (port < 0) return 1;
  soundPort = port;
  pthread_t watch;
  pthread_create(&watch, NULL, WatchUnderruns, NULL);
  for (;;) {
    int rate, channels;
    if (!PlaybackSettings(&rate, &channels)) {
      usleep(kPollMillis * 1000);
      continue;
    }
    int dsp = open("/dev/adsp", O_RDONLY);
    if (dsp < 0) {
      usleep(kPollMillis * 1000);
      continue;
    }
    int format = AFMT_S16_LE, got = channels, speed = rate;
    ioctl(dsp, SNDCTL_DSP_SETFMT, &format);
    ioctl(dsp, SNDCTL_DSP_CHANNELS, &got);
    ioctl(dsp, SNDCTL_DSP_SPEED, &speed);
    char header[32];
    snprintf(header, sizeof header, "S %d %d", speed, got);
    for (;;) {
      int16_t samples[1024];
      ssize_t n = read(dsp, samples, sizeof samples);
      int now, nowChannels;
      if (n <= 0 || !PlaybackSettings(&now, &nowChannels) || now != speed || nowChannels != got)
        break;
      char head[48];
      snprintf(head, sizeof head, "%s %zd\n", header, n);
      SendFrame(head, samples, (size_t)n);
    }
    close(dsp);
  }
}

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "run") == 0) return Run(argc - 2, argv + 2);
  if (argc >= 2 && strcmp(argv[1], "watch") == 0) return Watch(argc - 2, argv + 2);
  if (argc >= 2 && strcmp(argv[1], "capture") == 0) return Capture(argc - 2, argv + 2);
  fprintf(stderr, "usage: vm-guest run|watch|capture ...\n");
  return 2;
}
