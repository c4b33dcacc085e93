#include "refhost/files/file_output.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "refhost/files/file_error.h"
#include "refhost/text/utf8_path.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <process.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace bendwise {
namespace {

// ---- Temporary files removed on a signal ------------------------------------
//
// The handler may run at any moment, so it reads only this fixed table: a
// slot is armed (2) once its path is complete and freed (0) before the path
// is forgotten. unlink is async-signal-safe; nothing else is called there.

constexpr int cleanup_slots = 64;
constexpr std::size_t slot_bytes = 4200;

struct cleanup_slot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 armed
  char path[slot_bytes];
};

cleanup_slot slots[cleanup_slots];

#if defined(_WIN32)
// The name is UTF-8 (refhost/text/utf8_path.h), converted on a buffer of the stack.
void remove_path(const char* p) {
  wchar_t wide[slot_bytes];
  const int n = MultiByteToWideChar(CP_UTF8, 0, p, -1, wide, static_cast<int>(slot_bytes));
  if (n > 0) _wremove(wide);
}
#else
void remove_path(const char* p) { ::unlink(p); }
#endif

extern "C" void remove_temporaries_and_die(int sig) {
  for (cleanup_slot& s : slots)
    if (s.state.load(std::memory_order_acquire) == 2) remove_path(s.path);
#if defined(_WIN32)
  std::signal(sig, SIG_DFL);
#endif
  // POSIX: the handler was installed with SA_RESETHAND, so the signal, blocked
  // while the handler runs, ends the process by its default action on return.
  std::raise(sig);
}

const int cleaned_signals[] = {
    SIGINT, SIGTERM,
#if !defined(_WIN32)
    SIGHUP, SIGQUIT, SIGPIPE,
#endif
};

void install_handlers_once() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  for (int sig : cleaned_signals) {
#if defined(_WIN32)
    const auto old = std::signal(sig, remove_temporaries_and_die);
    if (old != SIG_DFL && old != SIG_ERR) std::signal(sig, old);  // someone else's handler, or ignored: kept
#else
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) continue;
    struct sigaction sa {};
    sa.sa_handler = remove_temporaries_and_die;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(sig, &sa, nullptr);
#endif
  }
}

// Returns the slot that now holds path, or -1 when none is free or the path
// is too long for one (the file is then left to the next run's cleanup).
int arm_cleanup(const std::string& path) {
  install_handlers_once();
  if (path.size() + 1 > slot_bytes) return -1;
  for (int i = 0; i < cleanup_slots; ++i) {
    int expected = 0;
    if (!slots[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].state.store(2, std::memory_order_release);
    return i;
  }
  return -1;
}

void disarm_cleanup(int slot) {
  if (slot >= 0) slots[slot].state.store(0, std::memory_order_release);
}

// Signals held off while the renames run, so that an interrupt cannot split
// the outputs of one run.
class signals_held {
 public:
  signals_held() {
#if !defined(_WIN32)
    sigset_t set;
    sigemptyset(&set);
    for (int sig : cleaned_signals)
      if (sig != SIGPIPE) sigaddset(&set, sig);
    held_ = pthread_sigmask(SIG_BLOCK, &set, &old_) == 0;
#endif
  }
  ~signals_held() {
#if !defined(_WIN32)
    if (held_) pthread_sigmask(SIG_SETMASK, &old_, nullptr);
#endif
  }
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

 private:
#if !defined(_WIN32)
  sigset_t old_{};
  bool held_ = false;
#endif
};

// ---- Names ------------------------------------------------------------------

long process_id() {
#if defined(_WIN32)
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(::getpid());
#endif
}

std::string folder_of(const std::string& path) {
#if defined(_WIN32)
  const std::size_t slash = path.find_last_of("/\\");
#else
  const std::size_t slash = path.find_last_of('/');
#endif
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

std::string temporary_name(const std::string& folder) {
  static std::mt19937 rng{std::random_device{}()};
  char b[48];
  std::snprintf(b, sizeof b, "%s%ld-%08x", temporary_prefix, process_id(), static_cast<unsigned>(rng()));
  return folder + "/" + b;
}

std::string reason(int e) { return std::strerror(e); }

[[noreturn]] void fail(const std::string& path, const std::string& what, int e) {
  throw file_error(path, 0, what + ": " + reason(e));
}

// Opens a file that must not exist yet, for writing only; -1 (errno set)
// when it cannot, EEXIST when the name is taken.
int create_new_file(const std::string& name) {
#if defined(_WIN32)
  return _wopen(utf16_of(name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
#endif
}

}  // namespace

bool is_temporary_name(std::string_view name) {
  const std::string_view prefix(temporary_prefix);
  if (name.substr(0, prefix.size()) != prefix) return false;
  name.remove_prefix(prefix.size());
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 10 || name.size() != dash + 9) return false;
  for (std::size_t i = 0; i < dash; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  for (std::size_t i = dash + 1; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// ---- One output ---------------------------------------------------------------

struct output_batch::staged_output {
  std::string path;            // as the user named it, for messages
  std::string target;          // the file replaced or written: links followed
  bool direct = false;         // written at commit, never replaced
  int descriptor = -1;         // direct: one of the process's descriptors (else the target is opened)
  std::string bytes;           // direct: what to write
  std::string temporary;       // regular: the staged file
  int temporary_slot = -1;
  bool existed = false;        // regular: a file was there to replace
  std::string backup;          // commit: a hard link to the earlier file, for taking a failed commit back
  int backup_slot = -1;
  bool renamed = false;
};

struct output_batch::state {
  std::vector<staged_output> outputs;
  std::vector<std::string> swept;  // folders whose stale temporaries were removed

  // Creates o's staged file in folder under a name of its own (another
  // process may take a name first: up to 100 are tried) and returns its
  // descriptor. Throws file_error naming path when it cannot be created.
  static int create_temporary(staged_output& o, const std::string& folder, const std::string& path) {
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      o.temporary = temporary_name(folder);
      // Armed before the file exists, so that no moment leaves it unlisted.
      o.temporary_slot = arm_cleanup(o.temporary);
      fd = create_new_file(o.temporary);
      if (fd < 0) {
        const int e = errno;
        disarm_cleanup(o.temporary_slot);
        o.temporary_slot = -1;
        o.temporary.clear();
        if (e != EEXIST) fail(path, "cannot write the file", e);
      }
    }
    if (fd < 0) fail(path, "cannot write the file", EEXIST);
    return fd;
  }

  void drop(staged_output& o) {
    if (!o.temporary.empty()) remove_path(o.temporary.c_str());
    if (!o.backup.empty()) remove_path(o.backup.c_str());
    disarm_cleanup(o.temporary_slot);
    disarm_cleanup(o.backup_slot);
    o.temporary.clear();
    o.backup.clear();
    o.temporary_slot = o.backup_slot = -1;
  }
};

namespace {

#if defined(_WIN32)

bool device_name(const std::string& p) {
  std::string u;
  for (char c : p) u += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return u == "NUL" || u == "CON" || u.rfind("\\\\.\\", 0) == 0 || u.rfind("//./", 0) == 0;
}

// Returns path made absolute, with "." and ".." resolved (for telling two names of one file apart).
std::string full_path(const std::string& p) {
  wchar_t b[MAX_PATH * 4];
  const DWORD n = GetFullPathNameW(utf16_of(p).c_str(), MAX_PATH * 4, b, nullptr);
  return n > 0 && n < MAX_PATH * 4 ? utf8_of(std::wstring(b, n)) : p;
}

#else

// Returns the descriptor that path names (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N, /proc/PID/fd/N for this process), or -1.
int descriptor_named(const std::string& p) {
  if (p == "/dev/stdin") return 0;
  if (p == "/dev/stdout") return 1;
  if (p == "/dev/stderr") return 2;
  std::string rest;
  const std::string own = "/proc/" + std::to_string(process_id()) + "/fd/";
  for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"), own})
    if (p.compare(0, prefix.size(), prefix) == 0) rest = p.substr(prefix.size());
  if (rest.empty() || rest.size() > 9) return -1;
  for (char c : rest)
    if (c < '0' || c > '9') return -1;
  return std::stoi(rest);
}

// Removes the temporary files that processes of ours which are gone left in folder.
void sweep_stale(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return;
  const int fd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (!is_temporary_name(name)) continue;
    const long pid = std::strtol(e->d_name + std::strlen(temporary_prefix), nullptr, 10);
    if (pid <= 0 || pid == process_id()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    ::unlinkat(fd, e->d_name, 0);
  }
  ::closedir(d);
}

void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // some file systems refuse (EINVAL): nothing more can be done there
  ::close(fd);
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

mode_t creation_mode() {
  // The umask is read by setting it; no other thread creates files meanwhile.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

#endif

}  // namespace

output_batch::output_batch() : state_(std::make_unique<state>()) {}

output_batch::~output_batch() {
  for (staged_output& o : state_->outputs) state_->drop(o);
}

std::size_t output_batch::staged() const { return state_->outputs.size(); }

#if defined(_WIN32)

void output_batch::stage(const std::string& path, std::string bytes) {
  staged_output o;
  // (Stale temporary files are not swept here: the process ids they carry
  // cannot be told from live ones as cheaply, and their names say what they are.)
  o.path = path;
  o.target = full_path(path);
  for (const staged_output& s : state_->outputs)
    if (_stricmp(s.target.c_str(), o.target.c_str()) == 0) throw file_error(path, 0, "is named twice among the outputs");
  if (device_name(path)) {
    o.direct = true;
    o.bytes = std::move(bytes);
    state_->outputs.push_back(std::move(o));
    return;
  }
  const DWORD attributes = GetFileAttributesW(utf16_of(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw file_error(path, 0, "is a folder, not a file");
  o.existed = attributes != INVALID_FILE_ATTRIBUTES;
  const std::string folder = folder_of(path);
  const int fd = state::create_temporary(o, folder, path);
  bool ok = true;
  for (std::size_t at = 0; ok && at < bytes.size();) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size() - at, 1u << 30));
    const int n = _write(fd, bytes.data() + at, chunk);
    ok = n > 0;
    if (ok) at += static_cast<std::size_t>(n);
  }
  int e = errno;
  if (ok && _commit(fd) != 0) ok = false, e = errno;  // FlushFileBuffers
  if (_close(fd) != 0 && ok) ok = false, e = errno;
  if (!ok) {
    state_->drop(o);
    fail(path, "cannot write the file", e);
  }
  state_->outputs.push_back(std::move(o));
}

void output_batch::commit() {
  std::fflush(nullptr);  // what the program printed comes before a direct output on the console
  for (staged_output& o : state_->outputs) {
    if (!o.direct) continue;
    std::FILE* f = open_file(o.target, "wb");
    if (f == nullptr) fail(o.path, "cannot write the file", errno);
    const bool ok = std::fwrite(o.bytes.data(), 1, o.bytes.size(), f) == o.bytes.size();
    const int e = errno;
    if (std::fclose(f) != 0 || !ok) {
      const std::string path = o.path;
      const int error = ok ? errno : e;
      for (staged_output& s : state_->outputs) state_->drop(s);
      state_->outputs.clear();
      fail(path, "cannot write the file", error);
    }
  }
  signals_held hold;
  for (std::size_t k = 0; k < state_->outputs.size(); ++k) {
    staged_output& o = state_->outputs[k];
    if (o.direct) continue;
    if (o.existed) {
      o.backup = temporary_name(folder_of(o.target));
      o.backup_slot = arm_cleanup(o.backup);
      if (!CreateHardLinkW(utf16_of(o.backup).c_str(), utf16_of(o.target).c_str(), nullptr)) {
        disarm_cleanup(o.backup_slot);
        o.backup_slot = -1;
        o.backup.clear();
      }
    }
    // rename does not replace an existing file on Windows; MoveFileEx does, in one step.
    if (!MoveFileExW(utf16_of(o.temporary).c_str(), utf16_of(o.target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const DWORD error = GetLastError();
      for (std::size_t j = 0; j < k; ++j) {
        staged_output& d = state_->outputs[j];
        if (d.direct || !d.renamed) continue;
        if (!d.backup.empty()) {
          if (MoveFileExW(utf16_of(d.backup).c_str(), utf16_of(d.target).c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            d.backup.clear();
        } else if (!d.existed) {
          DeleteFileW(utf16_of(d.target).c_str());
        }
      }
      const std::string path = o.path;
      for (staged_output& s : state_->outputs) state_->drop(s);
      state_->outputs.clear();
      throw file_error(path, 0, "cannot replace the file (error " + std::to_string(error) + ")");
    }
    o.renamed = true;
    disarm_cleanup(o.temporary_slot);
    o.temporary_slot = -1;
    o.temporary.clear();
  }
  for (staged_output& s : state_->outputs) state_->drop(s);
  state_->outputs.clear();
}

#else

void output_batch::stage(const std::string& path, std::string bytes) {
  staged_output o;
  o.path = path;

  // Follow the chain of links to the file that is written.
  std::string p = path;
  struct stat st {};
  bool exists = false;
  for (int hops = 0;; ++hops) {
    if (hops > 40) fail(path, "cannot write the file", ELOOP);
    const int fd = descriptor_named(p);
    if (fd >= 0) {
      o.direct = true;
      o.descriptor = fd;
      break;
    }
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) fail(path, "cannot write the file", errno);
      break;  // a new file (perhaps where a dangling link points)
    }
    if (S_ISLNK(st.st_mode)) {
      std::vector<char> link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
      const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
      if (n < 0) fail(path, "cannot write the file", errno);
      if (static_cast<std::size_t>(n) >= link.size()) fail(path, "cannot write the file", ENAMETOOLONG);
      const std::string text(link.data(), static_cast<std::size_t>(n));
      p = !text.empty() && text[0] == '/' ? text : folder_of(p) + "/" + text;
      continue;
    }
    if (S_ISDIR(st.st_mode)) throw file_error(path, 0, "is a folder, not a file");
    exists = true;
    o.direct = !S_ISREG(st.st_mode);
    break;
  }
  o.target = p;
  for (const staged_output& s : state_->outputs) {
    struct stat a {}, b {};
    const bool same = s.target == o.target || (s.descriptor >= 0 && s.descriptor == o.descriptor) ||
                      (!s.target.empty() && ::stat(s.target.c_str(), &a) == 0 && ::stat(o.target.c_str(), &b) == 0 &&
                       a.st_dev == b.st_dev && a.st_ino == b.st_ino);
    if (same) throw file_error(path, 0, "is named twice among the outputs");
  }
  if (o.direct) {
    o.bytes = std::move(bytes);
    state_->outputs.push_back(std::move(o));
    return;
  }

  const std::string folder = folder_of(o.target);
  bool swept = false;
  for (const std::string& f : state_->swept) swept = swept || f == folder;
  if (!swept) {
    sweep_stale(folder);
    state_->swept.push_back(folder);
  }

  o.existed = exists;
  const int fd = state::create_temporary(o, folder, path);

  bool ok = write_all(fd, bytes.data(), bytes.size());
  int e = errno;
  bytes = std::string();
  if (ok && exists) {
    // The owner first: a change of owner clears the set-id bits that the mode then restores.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)::fchown(fd, st.st_uid, st.st_gid);
    (void)::fchmod(fd, st.st_mode & 07777);
  } else if (ok) {
    (void)::fchmod(fd, creation_mode());
  }
  if (ok && ::fsync(fd) != 0) ok = false, e = errno;
  if (::close(fd) != 0 && ok) ok = false, e = errno;
  if (!ok) {
    state_->drop(o);
    fail(path, "cannot write the file", e);
  }
  state_->outputs.push_back(std::move(o));
}

void output_batch::commit() {
  std::vector<staged_output>& outs = state_->outputs;
  auto abandon = [&](std::string path, const std::string& what, int e) {  // path copied: outs goes
    for (staged_output& s : outs) state_->drop(s);
    outs.clear();
    fail(path, what, e);
  };

  // Devices, FIFOs and the process's own descriptors: written, never replaced.
  std::fflush(nullptr);  // what the program printed comes first on a shared descriptor
  for (staged_output& o : outs) {
    if (!o.direct) continue;
    const int fd = o.descriptor >= 0 ? o.descriptor : ::open(o.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) abandon(o.path, "cannot write the file", errno);
    const bool ok = write_all(fd, o.bytes.data(), o.bytes.size());
    const int e = errno;
    const bool closed = o.descriptor >= 0 || ::close(fd) == 0;
    if (!ok || !closed) abandon(o.path, "cannot write the file", ok ? errno : e);
    o.bytes = std::string();
  }

  std::vector<std::string> folders;
  for (const staged_output& o : outs) {
    if (o.direct) continue;
    const std::string f = folder_of(o.target);
    bool seen = false;
    for (const std::string& g : folders) seen = seen || g == f;
    if (!seen) folders.push_back(f);
  }
  for (const std::string& f : folders) sync_folder(f);  // the staged files' names are on the disk

  {
    signals_held hold;
    for (std::size_t k = 0; k < outs.size(); ++k) {
      staged_output& o = outs[k];
      if (o.direct) continue;
      if (o.existed) {
        // A second name for the earlier file, to put it back should a later rename fail.
        for (int attempt = 0; attempt < 100; ++attempt) {
          o.backup = temporary_name(folder_of(o.target));
          o.backup_slot = arm_cleanup(o.backup);
          if (::link(o.target.c_str(), o.backup.c_str()) == 0) break;
          const int e = errno;
          disarm_cleanup(o.backup_slot);
          o.backup_slot = -1;
          o.backup.clear();
          if (e != EEXIST) break;  // no hard links here: this one cannot be taken back
        }
      }
      if (::rename(o.temporary.c_str(), o.target.c_str()) != 0) {
        const int e = errno;
        std::string lost;
        for (std::size_t j = 0; j < k; ++j) {
          staged_output& d = outs[j];
          if (d.direct || !d.renamed) continue;
          if (!d.backup.empty() && ::rename(d.backup.c_str(), d.target.c_str()) == 0) {
            disarm_cleanup(d.backup_slot);
            d.backup_slot = -1;
            d.backup.clear();
          } else if (!d.existed) {
            ::unlink(d.target.c_str());
          } else {
            // Its earlier contents stay under the backup's name rather than go.
            lost += (lost.empty() ? "" : ", ") + d.path + (d.backup.empty() ? "" : " (kept as " + d.backup + ")");
            disarm_cleanup(d.backup_slot);
            d.backup_slot = -1;
            d.backup.clear();
          }
        }
        for (const std::string& f : folders) sync_folder(f);
        abandon(o.path, lost.empty() ? "cannot replace the file" : "cannot replace the file (and " + lost +
                                                                         " could not be put back as it was)",
                e);
      }
      o.renamed = true;
      disarm_cleanup(o.temporary_slot);
      o.temporary_slot = -1;
      o.temporary.clear();
    }
    for (const std::string& f : folders) sync_folder(f);  // the renames are on the disk
    for (staged_output& o : outs) state_->drop(o);        // the backups go
  }
  outs.clear();
}

#endif

void write_file_atomically(const std::string& path, std::string_view bytes) {
  output_batch batch;
  batch.stage(path, std::string(bytes));
  batch.commit();
}

}  // namespace bendwise
