// The program's wiring of its outputs (the mechanics of the output batch:
// tests/refhost/file_output_test.cpp): all of a run's outputs or none; a
// write that fails part-way (the file-size limit) leaves the earlier file
// whole; /dev/stdout after the report line, one file named twice; SIGINT and
// SIGTERM while outputs are staged; and SIGKILL at random moments and at the
// first sign of a write, over many --in-place runs on a large scene: the
// scene always reads, as the old version or the new, and a later run removes
// what the killed ones left.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "program_fixture.h"
#include "refhost/files/file_error.h"
#include "refhost/files/file_output.h"
#include "refhost/files/scene_document.h"

namespace bendwise {
namespace {

namespace fs = std::filesystem;
using testing::polyline_text;
using testing::read_text;
using testing::wavy;
using testing::write_text;
using Outputs = testing::program_test;

std::vector<std::string> temporaries(const fs::path& folder) {
  std::vector<std::string> t;
  for (const auto& e : fs::directory_iterator(folder))
    if (is_temporary_name(e.path().filename().string())) t.push_back(e.path().filename().string());
  return t;
}

// Starts refhost with args in folder, its standard streams on /dev/null and
// the signals the tests send at their default action (a shell may start
// tests with SIGINT ignored). Returns its process id.
pid_t start_refhost(const fs::path& folder, const std::vector<std::string>& args) {
  std::vector<std::string> all{REFHOST_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string where = folder.string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
    if (::chdir(where.c_str()) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

scene_data big_scene(int n) {
  std::vector<vec3f> p;
  for (int i = 0; i < n; ++i) {
    const float t = 0.001f * float(i);
    p.push_back({t, std::sin(t) + 0.001f * float(i % 7), 0.0f});
  }
  scene_data d;
  d.shapes.push_back(make_line_data("big", p));
  d.active = {0};
  return d;
}

TEST_F(Outputs, AnOutputThatCannotBeWrittenLeavesEveryOtherAsItWas) {
  write_text(path("in.txt"), polyline_text(wavy(30)));
  struct case_t {
    const char* what;
    std::string svg;                                 // where the picture goes
    std::vector<testing::resource_limit> limits;     // set in refhost's process
    const char* message;
  } cases[] = {
      // A folder no file can be made in: /proc exists, and refuses even root.
      {"a folder that refuses", "/proc/x.svg", {}, "/proc/x.svg: cannot write the file"},
      // The file-size limit (4 KiB) stops the last and largest output
      // part-way; SIGXFSZ is at its default action in the child, so refhost
      // itself must keep the signal from ending it.
      {"a write stopped part-way", "b.svg", {{RLIMIT_FSIZE, 4096}}, ": cannot write the file: File too large"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* out : {"a.json", "b.svg", "c.obj"}) write_text(path(out), "earlier");
    const auto r = testing::run_limited(dir_, {"fit", "in.txt", "--segments", "4", "--json", "a.json", "--svg",
                                               c.svg, "--obj", "c.obj"},
                                        c.limits);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    for (const char* out : {"a.json", "b.svg", "c.obj"}) EXPECT_EQ(read_text(path(out)), "earlier") << out;
    EXPECT_TRUE(temporaries(dir_).empty());
  }
  // Without the limit the same run writes all three.
  const auto r = refhost("fit in.txt --segments 4 --json a.json --svg b.svg --obj c.obj");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* out : {"a.json", "b.svg", "c.obj"}) EXPECT_NE(read_text(path(out)), "earlier") << out;
}

TEST_F(Outputs, AnInPlaceWriteStoppedPartWayLeavesTheSceneWhole) {
  write_text(path("s.json"), write_scene_document(big_scene(2000)));
  const std::string before = read_text(path("s.json"));
  // The new scene is larger than the old and the limit lies between: a plain
  // write would leave the scene cut off at the limit.
  const rlim_t limit = (before.size() / 1024 + 1) * 1024;
  const auto r = testing::run_limited(dir_, {"run", "s.json", "--answer", "4", "--in-place"}, {{RLIMIT_FSIZE, limit}});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("s.json: cannot write the file: File too large"), std::string::npos) << r.err;
  EXPECT_EQ(read_text(path("s.json")), before);
  EXPECT_TRUE(temporaries(dir_).empty());
}

// The program's own use of the outputs: the scene document on standard output
// after the report line, in one stream; two outputs naming one file refused
// before anything is written; a device written, never replaced. (Links,
// FIFOs, devices, descriptors, modes, long names: file_output_test.)
TEST_F(Outputs, StandardOutputAndOneFileNamedTwice) {
  write_text(path("in.txt"), polyline_text(wavy(30)));
  const auto r = testing::run_in(dir_, "( '" REFHOST_EXE "' fit in.txt --segments 4 --json /dev/stdout > stdout.txt )");
  ASSERT_EQ(r.status, 0) << r.err;
  // The report line, then the scene document, in one regular file.
  const std::string out = read_text(path("stdout.txt"));
  const std::size_t json = out.find("{\n  \"format\": \"bendwise-scene\"");
  ASSERT_NE(json, std::string::npos) << out;
  EXPECT_NE(out.substr(0, json).find("30 points in, 4 segments out"), std::string::npos) << out;
  EXPECT_EQ(read_scene_document(out.substr(json), "stdout").shapes.size(), 2u);

  const auto n = refhost("fit in.txt --segments 4 --svg /dev/null --obj /dev/null");
  EXPECT_EQ(n.status, 2);
  EXPECT_NE(n.err.find("name the same file"), std::string::npos) << n.err;
  EXPECT_EQ(refhost("fit in.txt --segments 4 --svg /dev/null").status, 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(temporaries(dir_).empty());
  EXPECT_TRUE(temporaries("/dev").empty());
}

TEST_F(Outputs, AnInterruptWhileOutputsAreStagedRemovesThemAndChangesNothing) {
  write_text(path("in.txt"), polyline_text(wavy(30)));
  ASSERT_EQ(::mkfifo(file("pipe.svg").c_str(), 0644), 0);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    write_text(path("a.json"), "earlier");
    // The scene document is staged; writing the picture into a FIFO that no
    // one reads holds the run there, with the staged file on the disk.
    const pid_t pid = start_refhost(dir_, {"fit", "in.txt", "--segments", "4", "--json", "a.json", "--svg", "pipe.svg"});
    ASSERT_GT(pid, 0);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (temporaries(dir_).empty() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(temporaries(dir_).size(), 1u);
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(temporaries(dir_).empty());
    EXPECT_EQ(read_text(path("a.json")), "earlier");
  }
}

// SIGKILL over many --in-place runs of a large scene: now at a random moment,
// now as soon as the folder shows a staged file or the scene changes on the
// disk (where a plain write would be caught with the scene half-written).
// After every kill the scene reads, and is the old version or the old one
// with one more curve. A later run removes what the killed ones left.
TEST_F(Outputs, SigkillAtAnyMomentLeavesTheSceneOldOrNew) {
  write_text(path("s.json"), write_scene_document(big_scene(50000)));
  const std::vector<std::string> args{"run", "s.json", "--select", "0", "--answer", "4", "--in-place"};
  // One run's length, to spread the random kills over.
  const auto t0 = std::chrono::steady_clock::now();
  {
    const pid_t pid = start_refhost(dir_, args);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const double run_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  std::mt19937 rng(4242);
  int completed = 0, killed_staged = 0, killed_before = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const std::string old = read_text(path("s.json"));
    const std::size_t old_shapes = read_scene_document(old, "old").shapes.size();
    struct stat before {};
    ASSERT_EQ(::stat(file("s.json").c_str(), &before), 0);
    const std::vector<std::string> left = temporaries(dir_);  // by earlier kills
    const auto fresh_temporary = [&] {
      for (const std::string& t : temporaries(dir_))
        if (std::find(left.begin(), left.end(), t) == left.end()) return true;
      return false;
    };
    const bool watch = round % 2 == 1;
    const auto delay = std::chrono::microseconds(static_cast<long>(std::uniform_real_distribution<double>(0, 1.2)(rng) * run_us));
    const pid_t pid = start_refhost(dir_, args);
    const auto started = std::chrono::steady_clock::now();
    int status = 0;
    bool ended = false;
    for (;;) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      bool now = false;
      if (watch) {
        struct stat st {};
        now = fresh_temporary() ||
              (::stat(file("s.json").c_str(), &st) == 0 &&
               (st.st_ino != before.st_ino || st.st_size != before.st_size ||
                st.st_mtim.tv_nsec != before.st_mtim.tv_nsec || st.st_mtim.tv_sec != before.st_mtim.tv_sec));
      } else {
        now = std::chrono::steady_clock::now() - started >= delay;
      }
      if (now) break;
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    const std::string after = read_text(path("s.json"));
    std::size_t shapes = 0;
    try {
      shapes = read_scene_document(after, "s.json").shapes.size();
    } catch (const file_error& e) {
      FAIL() << "the scene does not read after a kill: " << e.what();
    }
    if (after == old) {
      EXPECT_EQ(shapes, old_shapes);
    } else {
      EXPECT_EQ(shapes, old_shapes + 1);
    }
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      ++completed;
    } else if (fresh_temporary()) {
      ++killed_staged;
    } else {
      ++killed_before;
    }
  }
  std::printf("kills: %d while a file was staged, %d before, %d runs completed\n", killed_staged, killed_before,
              completed);
  // The watched kills land while the staged file is on the disk: the moment a plain write would tear the scene.
  EXPECT_GE(killed_staged, 10);
  // What the killed runs left is gone after the next run.
  const pid_t pid = start_refhost(dir_, args);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(temporaries(dir_).empty());
}

}  // namespace
}  // namespace bendwise
