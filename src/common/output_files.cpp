// Output files under temporary names, and the stop signals that remove them.
#include "common/output_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/diagnostics.h"
#include "common/files.h"
#include "common/regular_file.h"

namespace doriduz {

namespace {

// The temporary files that exist now, for the signal handler: each entry a
// copy of the path on the heap, or null. Only the main thread adds and
// takes entries (the stop signals are blocked in every other thread), so
// the handler never meets a path being freed. The paths are used as they
// are, relative ones too: the linker never changes its working directory.
constexpr int kSignalSlots = 4;  // the module file and the map file, and room
std::atomic<char*> signal_slots[kSignalSlots];
static_assert(std::atomic<char*>::is_always_lock_free, "the handler reads the list without locks");

// A slot for `path`, or -1 when there is none left (the file is then only
// removed by the run itself, not by a signal).
int track(const std::string& path) {
  char* copy = strdup(path.c_str());
  if (!copy) return -1;
  for (int i = 0; i < kSignalSlots; ++i) {
    char* expected = nullptr;
    if (signal_slots[i].compare_exchange_strong(expected, copy)) return i;
  }
  free(copy);
  return -1;
}

void untrack(int& slot) {
  if (slot < 0) return;
  free(signal_slots[slot].exchange(nullptr));
  slot = -1;
}

// The stop signals, and their console lines made at installation: the
// handler formats nothing.
struct StopSignal {
  int number;
  const char* name;
  char line[160];
  size_t length;
};
StopSignal stop_signals[] = {{SIGINT, "SIGINT", {}, 0}, {SIGTERM, "SIGTERM", {}, 0}, {SIGHUP, "SIGHUP", {}, 0}};

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const StopSignal& s : stop_signals) sigaddset(&set, s.number);
  return set;
}

// Only async-signal-safe calls: unlink, write, _exit. Whatever standard
// output still holds in its buffer is lost, as with any end by a signal.
extern "C" void on_stop_signal(int number) {
  for (std::atomic<char*>& slot : signal_slots) {
    if (const char* path = slot.load()) unlink(path);
  }
  for (const StopSignal& s : stop_signals) {
    if (s.number != number) continue;
    size_t done = 0;
    while (done < s.length) {
      ssize_t n = write(STDOUT_FILENO, s.line + done, s.length - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  _exit(128 + number);
}

}  // namespace

std::string temporary_name(const std::string& name) { return temporary_path_beside(resolve_folders(name)); }

int begin_output(OutputFile& file, const std::string& name) {
  file.fd = -1;
  file.name = name;
  file.temp_path.clear();
  file.created = false;
  struct stat info;
  if (lstat(resolve_folders(name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return 1;
  }
  std::string temp = temporary_name(name);
  // In the list before it exists: a signal from here on removes it.
  int slot = track(temp);
  int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Left by an earlier process of the same number that was killed: no
    // other living process writes a file of this name.
    ::unlink(temp.c_str());
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  if (fd < 0) {
    int e = errno;
    untrack(slot);
    errno = e;
    return 1;
  }
  file.fd = fd;
  file.temp_path = std::move(temp);
  file.signal_slot = slot;
  file.created = true;
  return 0;
}

// No fsync before the rename: the rename alone keeps readers, killed links
// and failed links from ever seeing a part of the file; what a power loss
// leaves of a file just written is the file system's to say, and a build
// links again. (A flush to the disk would cost more than a whole link.)
int finish_output(OutputFile& file) {
  if (file.temp_path.empty()) return 0;
  if (::rename(file.temp_path.c_str(), resolve_folders(file.name).c_str()) != 0) return 1;
  file.temp_path.clear();
  untrack(file.signal_slot);
  return 0;
}

void drop_temporary(OutputFile& file) {
  if (file.fd >= 0) {
    close_file(file.fd);
    file.fd = -1;
  }
  if (file.temp_path.empty()) return;
  ::unlink(file.temp_path.c_str());
  file.temp_path.clear();
  untrack(file.signal_slot);
}

void abandon_output(OutputFile& file) {
  if (!file.created) return;
  drop_temporary(file);
  remove_file(file.name);
  file.created = false;
}

void install_stop_signal_handlers() {
  sigset_t all = stop_signal_set();
  for (StopSignal& s : stop_signals) {
    std::string line = std::string("\r\n") + kMsgFatalPrefix.text + format_message(kMsgStoppedBySignal, s.name, s.number) +
                       "\r\n";
    s.length = line.size() < sizeof s.line ? line.size() : sizeof s.line;
    memcpy(s.line, line.data(), s.length);

    struct sigaction old;
    if (sigaction(s.number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_stop_signal;
    action.sa_mask = all;  // one handler at a time
    sigaction(s.number, &action, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
}

StopSignalsBlocked::StopSignalsBlocked() {
  sigset_t set = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

StopSignalsBlocked::~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace doriduz
