// Input size cannot hurt: every reader and its checks take time and memory in
// proportion to the input. Each case is generated at three sizes a decade
// apart (10^5 to 10^7 elements) and read in a child process of its own, which
// reports the reader's time and its peak memory above what it held before
// (the kernel's high-water mark, reset once the input is made). The time of
// each decade must grow like the input (a quadratic check grows a hundred
// times); the peak memory must stay within the bound stated for the reader,
// in bytes per byte of input.
//
// Linux only: the high-water mark comes from /proc. The bounds hold for the
// optimised build; the sanitizer build checks the growth alone.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "refhost/files/file_error.h"
#include "refhost/files/obj_file.h"
#include "refhost/files/polyline_text.h"
#include "refhost/files/scene_document.h"
#include "refhost/files/svg_input.h"
#include "tests/support/sanitized.h"

namespace bendwise {
namespace {

// Returns a field of /proc/self/status in kB ("VmHWM", "VmRSS").
long status_kb(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(f, line))
    if (line.compare(0, n, field) == 0 && line[n] == ':') return std::stol(line.substr(n + 1));
  return -1;
}

struct measure {
  double seconds = 0;
  double peak_bytes = 0;  // above the memory held with the input made
  double input_bytes = 0;
  bool ok = false;
  char what[200] = {};
};

// Runs make(n) and then read on its text in a child; returns what it measured.
measure in_child(const std::function<std::string(std::size_t)>& make,
                 const std::function<void(const std::string&)>& read, std::size_t n) {
  int ends[2];
  if (::pipe(ends) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    ::alarm(120);  // a reader gone quadratic ends here, not in the CTest timeout
    measure m;
    const std::string input = make(n);
    m.input_bytes = static_cast<double>(input.size());
    std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark from here
    const long before = status_kb("VmRSS");
    // The time is the lesser of the wall clock's and the process's
    // processor time: a reader that runs threads side by side is seen by
    // the first, one whose processor the suite's other tests take away by
    // the second (in a parallel run a reader here was measured at five
    // times its time alone by the wall clock).
    const auto cpu = [] {
      timespec t{};
      ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
      return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    };
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu();
    try {
      read(input);
      m.ok = true;
    } catch (const std::exception& e) {
      std::snprintf(m.what, sizeof m.what, "%s", e.what());
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.seconds = std::min(wall, cpu() - c0);
    m.peak_bytes = 1024.0 * static_cast<double>(status_kb("VmHWM") - before);
    (void)!::write(ends[1], &m, sizeof m);
    ::_exit(0);
  }
  ::close(ends[1]);
  measure m;
  const bool got = ::read(ends[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
  ::close(ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!got) std::snprintf(m.what, sizeof m.what, "the child ended without a measure (status %d)", status);
  return m;
}

std::string repeat(std::size_t n, const std::function<void(std::string&, std::size_t)>& one) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) one(s, i);
  return s;
}

std::string num(std::size_t i) { return std::to_string(i % 1000) + "." + std::to_string(i % 7); }

struct size_case {
  const char* name;
  std::function<std::string(std::size_t)> make;  // the input of n elements
  std::function<void(const std::string&)> read;   // throws only for a fault it should not find
  double bytes_per_byte;                          // the stated bound on peak memory per input byte
  std::size_t largest = 10000000;
};

void text(const std::string& s) { read_polyline_text(s, "size.txt"); }
void obj(const std::string& s) { read_obj_text(s, "size.obj"); }
void scene(const std::string& s) { read_scene_document(s, "size.json"); }
void svg(const std::string& s) { read_svg(s, "size.svg", 0); }
// A reader that must refuse its input, quickly and with its message.
std::function<void(const std::string&)> refused(void (*reader)(const std::string&), const char* message) {
  return [reader, message](const std::string& s) {
    try {
      reader(s);
    } catch (const file_error& e) {
      if (std::strstr(e.what(), message) != nullptr) return;
      throw;
    }
    throw std::runtime_error("accepted");
  };
}

const std::string scene_head = "{\"format\": \"bendwise-scene\", \"version\": 1, ";
const std::string svg_head = "<svg xmlns='http://www.w3.org/2000/svg'>";

const size_case cases[] = {
    {"text: points", [](std::size_t n) { return repeat(n, [](std::string& s, std::size_t i) { s += num(i) + " " + num(i + 3) + "\n"; }); },
     text, 2.5},
    {"text: one line of fields",
     [](std::size_t n) { return repeat(n, [](std::string& s, std::size_t i) { s += num(i) + " "; }) + "\n"; }, text, 0.1},
    {"text: a header of names",
     [](std::size_t n) {
       return repeat(n, [](std::string& s, std::size_t i) { s += (i ? ",c" : "c") + std::to_string(i); }) +
              "\n1,2,3\n4,5,6\n7,8,9\n1,1,1\n";
     },
     text, 0.1},
    {"text: polylines of 4 points",
     [](std::size_t n) { return repeat(n / 4, [](std::string& s, std::size_t) { s += "1 2\n3 4\n5 6\n7 8\n\n"; }); },
     text, 14.0, 1000000},
    {"obj: vertices and one line through them",
     [](std::size_t n) {
       return repeat(n, [](std::string& s, std::size_t i) { s += "v " + num(i) + " " + num(i + 1) + " 0\n"; }) + "l" +
              repeat(n, [](std::string& s, std::size_t i) { s += " " + std::to_string(i + 1); }) + "\n";
     },
     obj, 2.0, 3000000},
    {"obj: a v record of many numbers",
     [](std::size_t n) { return "v" + repeat(n, [](std::string& s, std::size_t i) { s += " " + num(i); }) + "\n"; },
     refused(obj, "a v record takes 3 or 4 numbers"), 0.1},
    {"obj: many l records",
     [](std::size_t n) {
       return std::string("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n") +
              repeat(n, [](std::string& s, std::size_t) { s += "l 1 2 3 4\n"; });
     },
     obj, 24.0, 1000000},
    {"scene: points",
     [](std::size_t n) {
       return scene_head + "\"shapes\": [{\"points\": [" +
              repeat(n, [](std::string& s, std::size_t i) { s += (i ? ", [" : "[") + num(i) + ", " + num(i + 1) + ", 0]"; }) +
              "]}]}";
     },
     scene, 5.0, 1000000},
    {"scene: points with handles and flags",
     [](std::size_t n) {
       const auto list = [n](const char* item) {
         return repeat(n, [item](std::string& s, std::size_t i) { s += std::string(i ? ", " : "") + item; });
       };
       return scene_head + "\"shapes\": [{\"in_handles\": [" + list("null") + "], \"handle_flags\": [" + list("true") +
              "], \"points\": [" + list("[1, 2, 3]") + "], \"out_handles\": [" + list("[4, 5, 6]") + "]}]}";
     },
     scene, 4.5, 1000000},
    {"scene: keys of the fits member",
     [](std::size_t n) {
       return scene_head + "\"fits\": {" +
              repeat(n, [](std::string& s, std::size_t i) { s += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": 1"; }) + "}}";
     },
     scene, 7.0, 300000},
    {"scene: streams",
     [](std::size_t n) {
       char key[40];
       return scene_head + "\"shapes\": [{\"streams\": [" + repeat(n, [&key](std::string& s, std::size_t i) {
                std::snprintf(key, sizeof key, "%08zX-0000-0000-0000-000000000000", i);
                s += std::string(i ? ", " : "") + "{\"key\": \"" + key + "\", \"values\": [{\"int\": 1}]}";
              }) + "]}]}";
     },
     scene, 5.0, 300000},
    {"scene: stream values",
     [](std::size_t n) {
       return scene_head + "\"shapes\": [{\"streams\": [{\"key\": \"0A2C8F87-A7D2-4CA3-908F-7B25C2BCBB85\", \"values\": [" +
              repeat(n, [](std::string& s, std::size_t i) { s += (i ? ", {\"int\": " : "{\"int\": ") + std::to_string(i) + "}"; }) +
              "]}]}]}";
     },
     scene, 1.5, 1000000},
    {"scene: active shapes",
     [](std::size_t n) {
       return scene_head + "\"shapes\": [" + repeat(n, [](std::string& s, std::size_t i) { s += i ? ", {\"kind\": 2}" : "{\"kind\": 2}"; }) +
              "], \"active\": [" +
              repeat(n, [n](std::string& s, std::size_t i) { s += (i ? ", " : "") + std::to_string(n - 1 - i); }) + "]}";
     },
     scene, 28.0, 300000},
    {"svg: polyline points",
     [](std::size_t n) {
       return svg_head + "<polyline points='" + repeat(n, [](std::string& s, std::size_t i) { s += num(i) + "," + num(i + 1) + " "; }) +
              "'/></svg>";
     },
     svg, 8.0, 1000000},
    {"svg: path commands",
     [](std::size_t n) {
       return svg_head + "<path d='M 0 0" +
              repeat(n, [](std::string& s, std::size_t i) { s += (i % 3 ? " L " : " Q 1 1 ") + num(i) + " " + num(i + 1); }) +
              "'/></svg>";
     },
     svg, 8.0, 1000000},
    {"svg: elements",
     [](std::size_t n) {
       return svg_head + repeat(n, [](std::string& s, std::size_t i) {
                s += "<g transform='translate(1 2)'><rect x='" + num(i) + "' y='1' width='2' height='3'/></g>\n";
              }) + "</svg>";
     },
     svg, 9.0, 300000},
    // The shapes of input that cost the most per byte: a long path of the
    // shortest commands, many two-point subpaths, many of the smallest elements.
    {"svg: path of short commands",
     [](std::size_t n) { return svg_head + "<path d='M 0 0 h" + repeat(n, [](std::string& s, std::size_t) { s += "1 "; }) + "'/></svg>"; },
     svg, 21.0, 10000000},
    {"svg: two-point subpaths",
     [](std::size_t n) {
       return svg_head + "<path d='" + repeat(n, [](std::string& s, std::size_t i) { s += "M" + std::to_string(i % 10) + " 0l1 1"; }) + "'/></svg>";
     },
     svg, 30.0, 1000000},
    {"svg: tiny elements",
     [](std::size_t n) { return svg_head + repeat(n, [](std::string& s, std::size_t) { s += "<line x2='1'/>"; }) + "</svg>"; },
     svg, 24.0, 1000000},
};

TEST(InputSize, EveryReaderIsLinearInTimeAndMemory) {
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<measure> m;
#ifdef BENDWISE_TEST_SANITIZED
    const std::size_t largest = c.largest / 10;  // the sanitizers take ten times as long
#else
    const std::size_t largest = c.largest;
#endif
    for (std::size_t n = largest / 100; n <= largest; n *= 10) {
      m.push_back(in_child(c.make, c.read, n));
      ASSERT_TRUE(m.back().ok) << n << " elements: " << m.back().what;
    }
    std::printf("%-42s", c.name);
    for (const measure& x : m)
      std::printf("  %9.0f B: %7.1f ms %5.2f B/B", x.input_bytes, 1e3 * x.seconds, x.peak_bytes / x.input_bytes);
    std::printf("\n");
    // Each decade's time grows like the input: a check that is quadratic
    // grows about a hundred times. (Times under 5 ms are too noisy to compare.)
    // On a loaded machine one measure can be slow by chance: a decade that
    // looks too steep is measured once more at both ends, the faster kept.
    for (std::size_t k = 1; k < m.size(); ++k) {
      const auto ratio_of = [&] { return m[k].seconds / std::max(m[k - 1].seconds, 0.005); };
      if (ratio_of() >= 30.0) {
        const std::size_t n = largest / 100 * static_cast<std::size_t>(std::pow(10.0, double(k)));
        for (std::size_t j : {k - 1, k}) {
          const measure again = in_child(c.make, c.read, j == k ? n : n / 10);
          if (again.ok) m[j].seconds = std::min(m[j].seconds, again.seconds);
        }
      }
      const double ratio = ratio_of();
      EXPECT_LT(ratio, 30.0) << "from " << m[k - 1].input_bytes << " to " << m[k].input_bytes << " bytes";
    }
#ifndef BENDWISE_TEST_SANITIZED
    const measure& big = m.back();
    EXPECT_LE(big.peak_bytes / big.input_bytes, c.bytes_per_byte) << big.input_bytes << " bytes of input";
#endif
  }
}

}  // namespace
}  // namespace bendwise
