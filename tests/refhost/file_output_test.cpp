// The output batch: every target kind (regular, new, links, devices, FIFOs,
// the process's descriptors), modes and owners kept, all or nothing when a
// stage or a rename fails, temporary names short and cleaned up after a
// signal or by a later run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "refhost/files/file_error.h"
#include "refhost/files/file_output.h"

#if !defined(_WIN32)
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace bendwise {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are, so comparisons see the exact bytes. A file that cannot
// be opened gives "", the same as an empty one; that is why the tests ask fs::exists where absence
// matters.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void put(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

// Every test works in a folder of its own, so a count of temporaries sees just what that test left
// behind. Names are looked up on the disk, not asked of the batch.
class FileOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps test processes that run side by side out of each other's folders.
    dir_ = fs::temp_directory_path() / ("refhost_output_" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The overload that takes an error_code does not throw on a file system error, so a failed
    // clean-up cannot fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Returns the names of the temporary files of ours in folder.
  static std::vector<std::string> temporaries(const fs::path& folder) {
    std::vector<std::string> t;
    // The iterator does not descend, so a test with subfolders has to call this once for each
    // folder it stages in.
    for (const auto& e : fs::directory_iterator(folder))
      if (is_temporary_name(e.path().filename().string())) t.push_back(e.path().filename().string());
    return t;
  }
  fs::path dir_;
};

// A name counts as ours when it is ".refhost-", a decimal process id, a dash and exactly eight
// lowercase hex digits. Being strict matters because a later run deletes by this pattern: seven or
// nine hex digits, capitals, an empty id or one of eleven digits must all be left alone.
TEST(TemporaryNames, OursAreShortAndRecognised) {
  const struct {
    const char* name;
    bool ours;
  } cases[] = {{".refhost-123-0a1b2c3d", true},   {".refhost-1-ffffffff", true},       {".refhost-123-0A1B2C3D", false},
               {".refhost-123-0a1b2c3", false},   {".refhost-123-0a1b2c3d0", false}, {".refhost--0a1b2c3d", false},
               {".refhost-12a-0a1b2c3d", false},  {"refhost-123-0a1b2c3d", false},   {"scene.json.tmp123456", false},
               {".refhost-12345678901-0a1b2c3d", false}};
  for (const auto& c : cases) EXPECT_EQ(is_temporary_name(c.name), c.ours) << c.name;
}

TEST_F(FileOutput, ABatchReplacesEveryTargetOrNone) {
  put(dir_ / "a.json", "old a");
  put(dir_ / "b.svg", "old b");
  {
    // The second output cannot be staged: the first is not replaced either.
    output_batch batch;
    // The first output is staged properly, so a temporary exists at the moment the second one
    // throws. Leaving the scope without a commit must remove it.
    batch.stage((dir_ / "a.json").string(), "new a");
    EXPECT_THROW(batch.stage((dir_ / "missing" / "b.svg").string(), "new b"), file_error);
  }
  // Checked after the closing brace, because the batch's destructor is what cleans up.
  EXPECT_EQ(slurp(dir_ / "a.json"), "old a");
  EXPECT_TRUE(temporaries(dir_).empty());
  {
    // Staged but never committed: nothing changes.
    output_batch batch;
    batch.stage((dir_ / "a.json").string(), "new a");
    batch.stage((dir_ / "b.svg").string(), "new b");
    // Staging writes the new text beside the target; the target itself keeps its old content until
    // commit().
    EXPECT_EQ(slurp(dir_ / "a.json"), "old a");
  }
  EXPECT_EQ(slurp(dir_ / "a.json"), "old a");
  EXPECT_TRUE(temporaries(dir_).empty());
  {
    output_batch batch;
    batch.stage((dir_ / "a.json").string(), "new a");
    batch.stage((dir_ / "b.svg").string(), "new b");
    // This target does not exist yet: a commit creates files as well as replacing them.
    batch.stage((dir_ / "c.obj").string(), "new c");
    batch.commit();
  }
  EXPECT_EQ(slurp(dir_ / "a.json"), "new a");
  EXPECT_EQ(slurp(dir_ / "b.svg"), "new b");
  EXPECT_EQ(slurp(dir_ / "c.obj"), "new c");
  EXPECT_TRUE(temporaries(dir_).empty());
  // One file named twice would be replaced by the second.
  output_batch twice;
  twice.stage((dir_ / "a.json").string(), "x");
  // The extra "." makes the two paths differ as strings while they name one file, so a plain
  // comparison of the given names would miss the duplicate.
  EXPECT_THROW(twice.stage((dir_ / "." / "a.json").string(), "y"), file_error);
}

// A target that is a folder: the rename fails, the file_error says so, and
// the staged file goes away (on every platform: Windows removes no file that
// is still open).
TEST_F(FileOutput, AFolderAsTargetFailsAndLeavesNoTemporary) {
  fs::create_directories(dir_ / "taken");
  EXPECT_THROW(write_file_atomically((dir_ / "taken").string(), "x"), file_error);
  EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
  EXPECT_TRUE(temporaries(dir_).empty());
}

#if !defined(_WIN32)

TEST_F(FileOutput, ARenameThatFailsPutsTheEarlierOnesBack) {
  // Two folders, so that the staged file of b.svg can be found and deleted below without touching
  // the temporaries of the other two.
  fs::create_directories(dir_ / "one");
  fs::create_directories(dir_ / "two");
  put(dir_ / "one" / "a.json", "old a");
  output_batch batch;
  batch.stage((dir_ / "one" / "a.json").string(), "new a");
  // This one has no earlier content, so undoing its rename means removing it, not restoring it.
  batch.stage((dir_ / "one" / "fresh.obj").string(), "new fresh");
  batch.stage((dir_ / "two" / "b.svg").string(), "new b");
  // The last one's staged file goes missing before the commit: its rename fails.
  for (const std::string& t : temporaries(dir_ / "two")) fs::remove(dir_ / "two" / t);
  try {
    // With a commit in the order of staging, a.json and fresh.obj are already in place when b.svg
    // fails, which makes this a test of the way back and not only of the error.
    batch.commit();
    FAIL() << "the commit succeeded";
  } catch (const file_error& e) {
    // The error names the target the caller gave, not the temporary name whose rename failed.
    EXPECT_EQ(e.file(), (dir_ / "two" / "b.svg").string());
    EXPECT_NE(std::string(e.what()).find("cannot replace the file"), std::string::npos) << e.what();
  }
  EXPECT_EQ(slurp(dir_ / "one" / "a.json"), "old a");
  EXPECT_FALSE(fs::exists(dir_ / "one" / "fresh.obj"));
  EXPECT_FALSE(fs::exists(dir_ / "two" / "b.svg"));
  EXPECT_TRUE(temporaries(dir_ / "one").empty());
  EXPECT_TRUE(temporaries(dir_ / "two").empty());
}

TEST_F(FileOutput, LinksAreFollowedAndWhatIsNotAFileIsWrittenDirectly) {
  fs::create_directories(dir_ / "real");
  put(dir_ / "real" / "scene.json", "old");
  // A relative link is resolved against the folder that holds the link, not against the current
  // directory of the process.
  fs::create_symlink("real/scene.json", dir_ / "relative.json");
  fs::create_symlink(dir_ / "real" / "scene.json", dir_ / "absolute.json");
  fs::create_symlink("relative.json", dir_ / "chain.json");
  fs::create_symlink("real/new.json", dir_ / "dangling.json");
  // Two links that point at each other: following them has to end in an error, not in an endless
  // loop.
  fs::create_symlink("loop_b", dir_ / "loop_a");
  fs::create_symlink("loop_a", dir_ / "loop_b");
  for (const char* link : {"relative.json", "absolute.json", "chain.json"}) {
    SCOPED_TRACE(link);
    write_file_atomically((dir_ / link).string(), std::string("through ") + link);
    // A rename onto the link's own name would turn it into a regular file and leave
    // real/scene.json old. The link must survive and the file behind it must change.
    EXPECT_TRUE(fs::is_symlink(dir_ / link));
    EXPECT_EQ(slurp(dir_ / "real" / "scene.json"), std::string("through ") + link);
  }
  // The link's target does not exist yet, so the file is created where the link points, in real,
  // and the link stays.
  write_file_atomically((dir_ / "dangling.json").string(), "made");
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.json"));
  EXPECT_EQ(slurp(dir_ / "real" / "new.json"), "made");
  EXPECT_THROW(write_file_atomically((dir_ / "loop_a").string(), "x"), file_error);
  EXPECT_THROW(write_file_atomically(dir_.string(), "x"), file_error);

  // A device stays a device.
  write_file_atomically("/dev/null", "nothing");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  // A FIFO is written, not replaced.
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  // Opening a FIFO for writing blocks until someone opens it for reading, so the reader needs its
  // own thread. slurp returns once the writer has closed its end, and join() makes got readable
  // here.
  std::thread reader([&] { got = slurp(fifo); });
  write_file_atomically(fifo.string(), "through the pipe");
  reader.join();
  EXPECT_EQ(got, "through the pipe");
  EXPECT_TRUE(fs::is_fifo(fifo));

  // The process's own descriptors, by every name they go by (/dev/stdout is
  // one of them): written to the descriptor, whatever it is open on.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // Three spellings of one descriptor. Each write has to leave ends[1] open, or the next name
  // would refer to a closed descriptor.
  for (const std::string& name : {"/dev/fd/" + std::to_string(ends[1]), "/proc/self/fd/" + std::to_string(ends[1]),
                                   "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(ends[1])}) {
    SCOPED_TRACE(name);
    write_file_atomically(name, "to the descriptor\n");
    char buffer[64] = {};
    // The write end is still open, so this read would block on an empty pipe instead of reporting
    // an end of file. The text is shorter than the buffer.
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer - 1);
    EXPECT_EQ(std::string(buffer, n > 0 ? std::size_t(n) : 0), "to the descriptor\n");
  }
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_TRUE(fs::is_symlink("/dev/stdout"));
  EXPECT_TRUE(temporaries("/dev").empty());
  EXPECT_TRUE(temporaries(dir_).empty());
  EXPECT_TRUE(temporaries(dir_ / "real").empty());
}

TEST_F(FileOutput, ModeAndOwnerAreKeptAndNewFilesFollowTheUmask) {
  // 0444 shows that a target without write permission is still replaced with its mode kept, and
  // 02775 that the set-group-id bit comes through too.
  const struct {
    mode_t mode;
  } modes[] = {{0600}, {0640}, {0444}, {0755}, {02775}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    const fs::path p = dir_ / "kept.json";
    put(p, "old");
    ASSERT_EQ(::chmod(p.c_str(), m.mode), 0);
    write_file_atomically(p.string(), "new");
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // 07777 covers the set-id and sticky bits as well as the nine permission bits, and drops the
    // file type.
    EXPECT_EQ(st.st_mode & 07777, m.mode);
    EXPECT_EQ(slurp(p), "new");
  }
  if (::geteuid() == 0) {
    // Root may give the file back to its owner.
    const fs::path p = dir_ / "owned.json";
    put(p, "old");
    // The ids are plain numbers and need no account on the machine. Two different values would
    // show up a swap of user and group.
    ASSERT_EQ(::chown(p.c_str(), 1234, 4321), 0);
    write_file_atomically(p.string(), "new");
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);
  }
  // The umask belongs to the whole process, so it is put back straight after the write. A new file
  // gets 0666 without the bits of 027, which is 0640.
  const mode_t old_mask = ::umask(027);
  write_file_atomically((dir_ / "new.json").string(), "x");
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "new.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(FileOutput, ANameAsLongAsTheFileSystemTakesIsWritten) {
  // A temporary name made by adding a suffix to this one would pass the limit of 255 bytes, so the
  // temporary must have a short name of its own.
  const std::string name = std::string(250, 'n') + ".svg";  // 254 bytes of NAME_MAX's 255
  write_file_atomically((dir_ / name).string(), "long");
  EXPECT_EQ(slurp(dir_ / name), "long");
  EXPECT_TRUE(temporaries(dir_).empty());
}

TEST_F(FileOutput, StaleTemporariesOfOursAreRemovedAndNothingElse) {
  // A process id above the kernel's largest is never running.
  long pid_max = 4194304;
  // When the file cannot be opened the extraction leaves pid_max as it was, so the value above
  // serves as the fallback.
  std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
  const std::string dead = ".refhost-" + std::to_string(pid_max + 1) + "-0123abcd";
  const std::string live = ".refhost-1-0123abcd";                                  // process 1 runs
  const std::string theirs = ".refhost-" + std::to_string(pid_max + 2) + "-0123abcd";  // another user's
  const std::string unlike = ".refhost-" + std::to_string(pid_max + 1) + "-notours";
  for (const std::string& n : {dead, live, theirs, unlike}) put(dir_ / n, "left");
  fs::create_directory(dir_ / (".refhost-" + std::to_string(pid_max + 3) + "-0123abcd"));  // not a file
  // Only root can give a file away. For anyone else the file called theirs stays the caller's own
  // with a dead process id, so it is removed like dead; hence the comparison with root below.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir_ / theirs).c_str(), 1234, 1234), 0);
  }
  // No separate clean-up call exists in this test: an ordinary write into the folder sweeps the
  // stale files there.
  write_file_atomically((dir_ / "out.json").string(), "x");
  EXPECT_FALSE(fs::exists(dir_ / dead));
  EXPECT_TRUE(fs::exists(dir_ / live));
  EXPECT_EQ(fs::exists(dir_ / theirs), root);
  EXPECT_TRUE(fs::exists(dir_ / unlike));
  EXPECT_TRUE(fs::is_directory(dir_ / (".refhost-" + std::to_string(pid_max + 3) + "-0123abcd")));
}

TEST_F(FileOutput, ASignalRemovesTheStagedFilesAndEndsTheProcessByIt) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    put(dir_ / "a.json", "old");
    int ready[2];
    // The child writes one byte once both outputs are staged. Without that the signal could arrive
    // before there is anything to remove.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      output_batch batch;
      batch.stage((dir_ / "a.json").string(), "new");
      batch.stage((dir_ / "b.json").string(), "new");
      (void)!::write(ready[1], "s", 1);
      // The child must not return into the test framework, which would run the rest of the tests a
      // second time. It waits here until the signal ends it.
      for (;;) ::pause();
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(temporaries(dir_).size(), 2u);
    ::kill(child, sig);
    int status = 0;
    // Waiting first makes sure the child's clean-up is over before the folder is looked at.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);
    ::close(ready[1]);
    // The process must die by the signal itself, not exit with a code after handling it, so that a
    // shell or a parent process can tell it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(temporaries(dir_).empty());
    EXPECT_EQ(slurp(dir_ / "a.json"), "old");
    EXPECT_FALSE(fs::exists(dir_ / "b.json"));
  }
}

#endif

}  // namespace
}  // namespace bendwise
