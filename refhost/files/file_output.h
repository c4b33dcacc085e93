#pragma once
// Writing a run's output files so that a failure or an interruption never
// leaves one half-written or clobbered, and never leaves some replaced and
// others not.
//
// Every output of a run is staged first: its bytes go to a temporary file
// beside its target (a short name of our own, ".refhost-PID-XXXXXXXX"),
// written whole, flushed to the disk (fsync) and given the target's mode and,
// where the process may, its owner. Only when every output is staged does
// commit() move them into place, one rename each, with SIGINT, SIGTERM,
// SIGHUP and SIGQUIT held off until the last rename is done, and the folders
// flushed before and after. Should a rename fail, the targets already
// replaced get their earlier contents back (each was kept under a hard link).
// A SIGKILL during commit() can leave some targets replaced and others not;
// each one is always whole, the old version or the new.
//
// Targets:
//   - a symbolic link is followed (every link of a chain) and its final
//     target replaced; the link stays a link;
//   - a path that is not a regular file (a device such as /dev/null, a FIFO)
//     or that names one of the process's open descriptors (/dev/stdout,
//     /dev/fd/N, /proc/self/fd/N) is written directly at commit(), before
//     any rename, and never replaced;
//   - a new file gets the mode 0666 less the process's umask.
// On SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE the temporary files of the
// process are removed before it ends by the signal. Temporary files that an
// earlier process of ours left behind (one killed by SIGKILL) are removed
// when a later run stages an output in the same folder: those whose process
// is gone, that are regular files and belong to this user; nothing else is
// touched.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace bendwise {

// The prefix of our temporary names; the rest is "PID-" and eight hex digits.
constexpr const char* temporary_prefix = ".refhost-";

// Returns true when name (a file name, no folder) has the form of one of our temporary names.
bool is_temporary_name(std::string_view name);

class output_batch {
 public:
  output_batch();
  // Removes every temporary file not yet committed.
  ~output_batch();
  output_batch(const output_batch&) = delete;
  output_batch& operator=(const output_batch&) = delete;

  // Stages bytes for path: a regular target's bytes are written to its
  // temporary file now (the string is released); a direct target's are kept
  // until commit(). Throws file_error naming path when the target cannot be
  // written (its folder missing or not writable, a folder in its place, a
  // chain of links that does not end, a full disk); what was staged before
  // stays staged, to be committed or dropped.
  void stage(const std::string& path, std::string bytes);

  // Puts every staged output in place: direct targets written first, then
  // the renames. Throws file_error when one cannot be; then no regular
  // target is left replaced (those already renamed get their earlier
  // contents back) and no temporary file is left. A direct target written
  // before the failure stays written: a device cannot take its bytes back.
  void commit();

  // Returns the number of outputs staged and not yet committed.
  std::size_t staged() const;

 private:
  struct staged_output;
  struct state;
  std::unique_ptr<state> state_;
};

// Replaces the file at path with bytes, all or nothing: a batch of one.
// Throws file_error (and leaves any existing file as it was, with no
// temporary file behind) when it cannot.
void write_file_atomically(const std::string& path, std::string_view bytes);

}  // namespace bendwise
