// refhost under the process's resource limits, each set in the child that
// runs it: a memory limit at every stage of a large run is met with a
// message and exit status 2 and leaves the outputs as they were; threads
// that cannot start leave the work to fewer, with the same result.
#include <pthread.h>
#include <sys/resource.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "program_fixture.h"
#include "tests/support/sanitized.h"

namespace bendwise {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;
using Limits = testing::program_test;

// A text of n points on a wave, written fast (the tests need megabytes).
void write_wave(const fs::path& p, int n) {
  std::FILE* f = std::fopen(p.string().c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < n; ++i) {
    const double t = 0.001 * i;
    std::fprintf(f, "%.4f %.5f\n", t, std::sin(t) + 0.0001 * (i % 7));
  }
  std::fclose(f);
}

bool has_temporaries(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind(".refhost-", 0) == 0) return true;
  return false;
}

// An address-space limit anywhere from below the input's own size to above
// what the run needs: every run either ends with the out-of-memory message
// and status 2, the earlier outputs as they were and nothing staged left, or
// completes. No run dies of a signal or of an exception with no handler.
TEST_F(Limits, AnAddressSpaceLimitIsAnsweredWithAMessage) {
#ifdef BENDWISE_TEST_SANITIZED
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: it cannot start under RLIMIT_AS";
#endif
  write_wave(path("in.txt"), 1000000);  // 14 MB
  int refused = 0, completed = 0;
  for (rlim_t mib : {8, 16, 32, 64, 128, 256, 512, 768, 1024, 8192}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    for (const char* out : {"a.json", "b.svg"}) write_text(path(out), "earlier");
    const auto r = testing::run_limited(dir_, {"fit", "in.txt", "--segments", "40", "--json", "a.json", "--svg", "b.svg"},
                                        {{RLIMIT_AS, mib << 20}});
    EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
    EXPECT_FALSE(has_temporaries(dir_));
    if (r.status == 0) {
      ++completed;
      EXPECT_EQ(read_text(path("a.json")).rfind("{", 0), 0u);
      EXPECT_NE(r.out.find("1000000 points in, 40 segments out"), std::string::npos) << r.out;
      continue;
    }
    ++refused;
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("refhost: ran out of memory"), std::string::npos) << r.err;
    for (const char* out : {"a.json", "b.svg"}) EXPECT_EQ(read_text(path(out)), "earlier") << out;
  }
  // Both ends of the range were met: the smallest limits cannot hold the
  // input, the largest holds the whole run.
  EXPECT_GE(refused, 1);
  EXPECT_GE(completed, 1);
}

// With no new thread allowed (a limit of one process for the user; as root
// the child becomes nobody, since the limit does not bind root), the reading
// threads of a large text, the fit's and the distances' do not start: the
// same report comes out of the one thread.
TEST_F(Limits, ThreadsThatCannotStartLeaveTheWorkToFewer) {
  write_wave(path("in.txt"), 200000);  // 2.8 MB: read in stretches side by side
  fs::permissions(dir_, fs::perms::all);
  const std::vector<std::string> args{"fit", "in.txt", "--segments", "1000"};  // 1,003 control points: the fit's threads
  const auto free_run = testing::run_limited(dir_, args, {});
  ASSERT_EQ(free_run.status, 0) << free_run.err;
  // As root the limited run is nobody's, who must be able to reach the
  // program: in a build under a folder closed to others it cannot (execv
  // fails, 127), and the limit cannot be tried here.
  if (::geteuid() == 0) {
    const auto reach = testing::run_limited(dir_, {"--help"}, {}, true);
    if (reach.status == 127)
      GTEST_SKIP() << "the user nobody cannot run " << REFHOST_EXE
                   << " (a folder on its path is closed to others), so a limit on processes cannot be tried as root";
  }
  // LeakSanitizer's check at exit needs a thread of its own.
  const auto r = testing::run_limited(dir_, args, {{RLIMIT_NPROC, 1}}, true, {"ASAN_OPTIONS=detect_leaks=0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, free_run.out);
  // The limit binds: a child set up the same way cannot start a thread.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0) {
      const gid_t g = 65534;
      if (::setgroups(1, &g) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    }
    const rlimit one{1, 1};
    if (::setrlimit(RLIMIT_NPROC, &one) != 0) ::_exit(4);
    pthread_t t;
    const int e = ::pthread_create(&t, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
    ::_exit(e == EAGAIN ? 0 : 5);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a thread started under the limit";
}

}  // namespace
}  // namespace bendwise
