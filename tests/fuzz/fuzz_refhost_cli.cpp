// refhost's whole command line in-process, on a file and arguments made from
// the input, in a folder of its own; and the format detection against a
// model of its rules.
//
// Input: one byte picks the input file's name from a table, the file's bytes
// follow up to two NUL bytes, then the arguments, NUL-separated. Arguments
// that name a path outside the folder (a '/' or '\'), or another plug-in, are
// replaced, so that the fuzzer never writes or loads anything outside it.
//
// Every run must end with an exit status of 0, 1 or 2 (no crash, no
// exception out of the program) and no temporary file left; a run that
// fails changes no file at all (no output, no --in-place); a run that
// succeeds changes only files its arguments name.
//
// Under limits: when bits 3 to 5 of the first byte are all set (one input in
// eight), the run is made in a forked child with a file-size limit of 2 KiB
// and a CPU limit of 20 s, SIGXFSZ at its default action: it must still end
// by exit status 0, 1 or 2 (never by a signal), and the rules above hold.
//
// Detection: detect_format(name, bytes) against the documented rules: the
// extension (any case) decides; else the first character that is not blank
// and not in a '#' comment line: '{' a scene, '<' a drawing, a digit, sign or
// point polyline text, "v ", "l ", "o ", "g " (or a tab) OBJ, a name followed
// on its line by ',', ';' or a tab a header row of polyline text.
#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "refhost/files/file_error.h"
#include "refhost/files/file_output.h"
#include "refhost/files/input_files.h"
#include "refhost/program/refhost_cli.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_refhost_cli: %s\n", what.c_str());
  std::abort();
}

fs::path sandbox;

const char* const input_names[] = {"in.txt", "in.obj", "in.json", "in.svg", "in", "in.CSV", "in.dat", "in.xyz"};

std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    m[e.path().filename().string()] = s.str();
  }
  return m;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The model of detect_format; -1: it must refuse.
int model_format(const std::string& name, const std::string& text) {
  using bendwise::input_format;
  const std::size_t slash = name.find_last_of("/\\"), dot = name.find_last_of('.');
  const std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : lower(name.substr(dot));
  if (ext == ".txt" || ext == ".xy" || ext == ".xyz" || ext == ".csv" || ext == ".tsv" || ext == ".dat")
    return int(input_format::polyline_text);
  if (ext == ".obj") return int(input_format::obj);
  if (ext == ".json") return int(input_format::scene_document);
  if (ext == ".svg") return int(input_format::svg);
  std::size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '#') {
      // A line ends at CR or LF: the text reader takes lone CRs as line ends.
      const std::size_t nl = text.find_first_of("\r\n", i);
      i = nl == std::string::npos ? text.size() : nl + 1;
    } else if (blank(c)) {
      ++i;
    } else {
      break;
    }
  }
  if (i >= text.size()) return -1;
  const char c = text[i];
  if (c == '{') return int(input_format::scene_document);
  if (c == '<') return int(input_format::svg);
  if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') return int(input_format::polyline_text);
  if ((c == 'v' || c == 'l' || c == 'o' || c == 'g') && i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t'))
    return int(input_format::obj);
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    const std::size_t end = text.find_first_of("\r\n", i);
    if (text.substr(i, end == std::string::npos ? std::string::npos : end - i).find_first_of(",;\t") != std::string::npos)
      return int(input_format::polyline_text);
  }
  return -1;
}

void check_detection(const std::string& name, const std::string& text) {
  const unsigned char b0 = text.size() >= 2 ? static_cast<unsigned char>(text[0]) : 0;
  if (b0 == 0xFF || b0 == 0xFE) return;  // UTF-16: told apart by its characters once converted
  int got = -1;
  try {
    got = int(bendwise::detect_format(name, text));
  } catch (const bendwise::file_error&) {
  }
  const int want = model_format(name, text);
  if (got != want)
    fail("detect_format(\"" + name + "\") says " + std::to_string(got) + ", the model " + std::to_string(want));
}

// Returns true when the argument a names file: as itself, as an option's
// value after '=', or as the value of a short option written on to it
// ("-oFILE", also after short flags: "-qoFILE").
bool names_file(const std::string& a, const std::string& file) {
  if (a == file) return true;
  if (a.size() <= file.size() || a.compare(a.size() - file.size(), file.size(), file) != 0) return false;
  return a[a.size() - file.size() - 1] == '=' || (a.size() >= file.size() + 2 && a[0] == '-' && a[1] != '-');
}

std::string safe(std::string a) {
  if (a.find('/') != std::string::npos || a.find('\\') != std::string::npos) return "out.json";
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/refhost_fuzz_cli_XXXXXX";
  if (::mkdtemp(dir) == nullptr) fail("no sandbox folder");
  sandbox = dir;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(sandbox, ec);
  });
  ::setenv("BENDWISE_PLUGIN", BENDWISE_MODULE_PATH, 1);
  // Held loaded for the process: each run's load and unload then only count
  // references. (libFuzzer reads an instrumented module's coverage counters
  // after every run; an unloaded module's would be gone.)
  if (::dlopen(BENDWISE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL) == nullptr) fail(std::string("cannot load ") + BENDWISE_MODULE_PATH);
  if (!std::freopen("/dev/null", "r", stdin)) fail("no /dev/null");  // --interactive meets the end of input
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (sandbox.empty()) LLVMFuzzerInitialize(nullptr, nullptr);  // (the replay main calls no initializer)
  if (size == 0) return 0;
  const std::string name = input_names[data[0] % (sizeof input_names / sizeof *input_names)];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = rest.find(std::string("\0\0", 2));
  const std::string content = rest.substr(0, split);
  std::vector<std::string> args{"refhost"};
  if (split != std::string::npos) {
    std::stringstream s(rest.substr(split + 2));
    for (std::string a; std::getline(s, a, '\0') && args.size() < 20;) {
      if (a == "--plugin" || a.rfind("--plugin=", 0) == 0) {
        std::getline(s, a, '\0');  // and its value
        continue;
      }
      args.push_back(safe(a.substr(0, 64)));
    }
  }
  check_detection(args.size() > 1 ? args[1] : name, content);
  check_detection(name, content);

  // The folder as the run finds it: the input and three earlier outputs.
  for (const auto& e : fs::directory_iterator(sandbox)) fs::remove_all(e.path());
  for (const char* out : {"out.json", "out.svg", "out.obj"}) std::ofstream(sandbox / out) << "earlier";
  std::ofstream(sandbox / name, std::ios::binary) << content;
  const std::map<std::string, std::string> before = files_in(sandbox);

  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::ostringstream silent;
  std::streambuf* out = std::cout.rdbuf(silent.rdbuf());
  std::streambuf* err = std::cerr.rdbuf(silent.rdbuf());
  // In the sandbox for the run only: libFuzzer keeps its corpus by relative paths.
  const fs::path home = fs::current_path();
  fs::current_path(sandbox);
  int status = -1;
  if (((data[0] >> 3) & 7) == 7) {
    std::cout.flush(), std::cerr.flush();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_DFL);
      const rlimit file_size{2048, 2048}, cpu{20, 20};
      ::setrlimit(RLIMIT_FSIZE, &file_size);
      ::setrlimit(RLIMIT_CPU, &cpu);
      std::fflush(nullptr);
      ::_exit(bendwise::refhost_program(static_cast<int>(args.size()), argv.data()));
    }
    int raw = 0;
    if (pid < 0) fail("no child for the limited run");
    // libFuzzer's timer (SIGALRM each second) interrupts the wait.
    pid_t waited = -1;
    while ((waited = ::waitpid(pid, &raw, 0)) < 0 && errno == EINTR) {
    }
    if (waited != pid) fail("the limited run could not be waited for");
    if (WIFSIGNALED(raw)) fail("the run under limits ended by signal " + std::to_string(WTERMSIG(raw)));
    status = WEXITSTATUS(raw);
  } else {
    status = bendwise::refhost_program(static_cast<int>(args.size()), argv.data());
  }
  fs::current_path(home);
  std::cout.rdbuf(out);
  std::cerr.rdbuf(err);

  if (status < 0 || status > 2) fail("exit status " + std::to_string(status));
  const std::map<std::string, std::string> after = files_in(sandbox);
  for (const auto& [file, bytes] : after)
    if (bendwise::is_temporary_name(file)) fail("a temporary file was left: " + file);
  // --keep-going writes the outputs of the lines that got a curve, and exits 1 when some did not.
  bool keep_going = false;
  for (std::size_t k = 1; k < args.size(); ++k) keep_going = keep_going || args[k] == "--keep-going";
  if (status != 0 && !(status == 1 && keep_going)) {
    if (after != before) fail("a run that failed (status " + std::to_string(status) + ") changed a file");
    return 0;
  }
  // An output of one file per input names it by a pattern (%n: the input's
  // name without its extension) or a folder (the input's name, an extension
  // of its own): a file of the input's stem is named then.
  const std::string stem = name.substr(0, name.find('.'));
  bool per_input = false;
  for (std::size_t k = 1; k < args.size(); ++k) {
    std::error_code ec;
    per_input = per_input || args[k].find("%n") != std::string::npos || fs::is_directory(sandbox / args[k], ec);
  }
  for (const auto& [file, bytes] : before)
    if (after.count(file) == 0) fail("a run removed " + file);
  for (const auto& [file, bytes] : after) {
    const auto it = before.find(file);
    if (it != before.end() && it->second == bytes) continue;
    bool named = false;
    for (std::size_t k = 1; k < args.size(); ++k) named = named || names_file(args[k], file);
    named = named || (per_input && file.compare(0, stem.size(), stem) == 0);
    for (std::size_t k = 1; k < args.size() && !named; ++k) {
      // A pattern: its expansion for this input.
      std::string expanded;
      const std::string& a = args[k];
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == '%' && i + 1 < a.size() && a[i + 1] == 'n') expanded += stem, ++i;
        else if (a[i] == '%' && i + 1 < a.size() && a[i + 1] == '%') expanded += '%', ++i;
        else expanded += a[i];
      }
      named = names_file(expanded, file);
    }
    if (!named) fail("a run changed " + file + ", which no argument names");
  }
  return 0;
}
