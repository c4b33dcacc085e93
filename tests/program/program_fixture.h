#pragma once
// Runs the built refhost program as a user does: a command line in a shell,
// with standard input from a string and its outputs captured, in a fresh
// folder per test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/vec3f.h"

namespace bendwise::testing {

struct program_result {
  int status = -1;
  std::string out, err;
};

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

// Runs a shell command in folder; standard input empty.
inline program_result run_in(const std::filesystem::path& folder, const std::string& command) {
  const std::string cmd =
      "cd '" + folder.string() + "' && " + command + " < /dev/null > run_out.txt 2> run_err.txt";
  const int raw = std::system(cmd.c_str());
  program_result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = read_text(folder / "run_out.txt");
  r.err = read_text(folder / "run_err.txt");
  return r;
}

class program_test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("refhost_program_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure()) std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path path(const std::string& name) const { return dir_ / name; }
  std::string file(const std::string& name) const { return path(name).string(); }

  // Runs "refhost ARGS" in the test's folder; input goes to standard input,
  // env ("NAME=value ...") into its environment.
  program_result refhost(const std::string& args, const std::string& input = "", const std::string& env = "") const {
    write_text(path("stdin.txt"), input);
    const std::string cmd = "cd '" + dir_.string() + "' && " + env + " '" REFHOST_EXE "' " + args +
                            " < stdin.txt > stdout.txt 2> stderr.txt";
    const int raw = std::system(cmd.c_str());
    program_result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_text(path("stdout.txt"));
    r.err = read_text(path("stderr.txt"));
    return r;
  }

  std::filesystem::path dir_;
};

// Points along a wavy line with a little deterministic jitter.
inline std::vector<vec3f> wavy(int n, float z_slope = 0.0f, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::vector<vec3f> p;
  for (int i = 0; i < n; ++i) {
    const float t = 10.0f * float(i) / float(n - 1);
    const float jitter = float(rng() % 1000) / 1000.0f - 0.5f;
    p.push_back({t, 2.0f * std::sin(t) + 0.05f * jitter, z_slope * t});
  }
  return p;
}

// One report line of the program: "WHERE: N points in, S segments out[ (NOTE)];
// points to curve max X, rms Y; curve to points max Z", or "...: N points in,
// no curve (cancelled)" / "no curve: REASON".
struct report {
  std::string where;
  int points = 0, segments = -1;  // -1: no curve
  double max = 0, rms = 0, curve_max = 0;
  std::string note;               // the clamp note, or the reason a run failed
  bool cancelled = false;
};

inline std::vector<report> reports(const std::string& out) {
  std::vector<report> r;
  static const std::regex made(
      R"(^(.*): (\d+) points? in, (\d+) segments? out(?: \(([^)]*)\))?; points to curve max ([^,]+), rms ([^;]+); curve to points max (\S+)$)");
  static const std::regex none(R"(^(.*): (\d+) points? in, no curve(?: \(cancelled\)|: (.*))$)");
  std::istringstream s(out);
  for (std::string line; std::getline(s, line);) {
    std::smatch m;
    if (std::regex_search(line, m, made)) {
      report x;
      x.where = m[1];
      x.points = std::stoi(m[2]);
      x.segments = std::stoi(m[3]);
      x.note = m[4];
      x.max = std::stod(m[5]);
      x.rms = std::stod(m[6]);
      x.curve_max = std::stod(m[7]);
      r.push_back(x);
    } else if (std::regex_search(line, m, none)) {
      report x;
      x.where = m[1];
      x.points = std::stoi(m[2]);
      x.note = m[3];
      x.cancelled = !m[3].matched;
      r.push_back(x);
    }
  }
  return r;
}

inline std::string polyline_text(const std::vector<vec3f>& p, const char* sep = " ") {
  std::ostringstream s;
  s.precision(9);
  for (const vec3f& v : p) s << v.x << sep << v.y << sep << v.z << "\n";
  return s.str();
}

// A resource limit set in the child before refhost starts.
struct resource_limit {
  int resource;  // RLIMIT_FSIZE, RLIMIT_AS, RLIMIT_NPROC, ...
  rlim_t value;
};

// Runs refhost with args in folder, in a child process that sets limits
// (setrlimit, soft and hard) and puts every signal at its default action
// before it starts refhost, so that what refhost does about a limit is its
// own doing. Standard input is empty; standard output and error go to
// run_out.txt and run_err.txt in folder. With as_nobody, a child of root
// becomes the user nobody first (a limit on processes does not bind root);
// folder must then be writable by all. env entries ("NAME=value") are added
// to the environment. A refhost ended by a signal gives 128 + the signal.
inline program_result run_limited(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                  const std::vector<resource_limit>& limits, bool as_nobody = false,
                                  const std::vector<std::string>& env = {}) {
  std::vector<std::string> all{REFHOST_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_all = env;
  const std::string where = folder.string(), out = (folder / "run_out.txt").string(),
                    err = (folder / "run_err.txt").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || o < 0 || e < 0 || ::chdir(where.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0), ::dup2(o, 1), ::dup2(e, 2);
    for (std::string& v : env_all) ::putenv(v.data());
    if (as_nobody && ::geteuid() == 0) {
      const gid_t g = 65534;
      if (::setgroups(1, &g) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(125);
    }
    for (const resource_limit& l : limits) {
      const rlimit r{l.value, l.value};
      if (::setrlimit(l.resource, &r) != 0) ::_exit(124);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int raw = 0;
  program_result r;
  if (pid < 0 || ::waitpid(pid, &raw, 0) != pid) return r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
  r.out = read_text(folder / "run_out.txt");
  r.err = read_text(folder / "run_err.txt");
  return r;
}

}  // namespace bendwise::testing
