// The command-line habits people bring: - for standard input and output,
// --version, -q, --select, --keep-going with one output per input, notes
// said once a run; a table of command lines with the exit status, what
// standard output and standard error hold, and which files are written.
// And the progress bar on a terminal of two widths.
#include <regex>

#include "program_fixture.h"
#include "refhost/files/scene_document.h"

namespace bendwise {
namespace {

using testing::polyline_text;
using testing::read_text;
using testing::wavy;
using testing::write_text;
using Habits = testing::program_test;

const char* const curved_svg =
    "<svg xmlns='http://www.w3.org/2000/svg'><path id='wave' d='M 0 0 C 10 20 30 -20 40 0 S 60 20 70 0'/></svg>";
const char* const square_svg =
    "<svg xmlns='http://www.w3.org/2000/svg'><polygon id='sq' points='0,0 10,0 10,10 0,10 0,5'/></svg>";

TEST_F(Habits, CommandLinesExitSayAndWriteWhatTheyShould) {
  write_text(path("in.txt"), polyline_text(wavy(30)));
  write_text(path("two.txt"), polyline_text(wavy(30)) + "\n" + polyline_text(wavy(21, 0, 3)));
  write_text(path("dot.txt"), "1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n");
  write_text(path("a.svg"), curved_svg);
  write_text(path("b.svg"), curved_svg);
  write_text(path("square.svg"), square_svg);
  scene_data scene;
  scene.shapes.push_back(make_line_data("outline", wavy(31)));
  scene.shapes.push_back(make_line_data("inner", wavy(25, 0, 5)));
  scene.active = {0};
  write_text(path("scene.json"), write_scene_document(scene));
  std::filesystem::create_directories(path("out"));

  struct case_t {
    std::string args, input;  // input: standard input
    int status;
    std::string out, err;     // regular expressions searched in standard output and standard error ("" any)
    std::vector<std::string> written, not_written;
  } cases[] = {
      // Standard input and output.
      {"fit - --segments 1", "0 0\n1 1\n2 0\n3 1\n", 0, "^stdin: 4 points in, 1 segment out", "", {}, {"-"}},
      {"fit in.txt --segments 4 -o -", "", 0, "^# Bendwise curves", "^in.txt: 30 points in, 4 segments out", {}, {"-"}},
      {"fit a.svg --segments 4 -o -", "", 0, "^<svg xmlns='http://www.w3.org/2000/svg'><path id='wave' d=\"M \\S+ \\S+ C [^\"]+\"/></svg>$",
       "a.svg:1 \\(path \"wave\"\\): \\d+ points in, 4 segments out", {}, {}},
      {"fit in.txt --segments 4 --format csv -o -", "", 0, "^curve,point,x,y,z", "", {}, {}},
      {"fit in.txt --svg - --json -", "", 2, "^$", "both name standard output", {}, {}},
      {"fit - --interactive", "0 0\n1 1\n2 0\n3 1\n", 2, "^$", "--interactive reads the answers from standard input",
       {}, {}},
      {"run scene.json --segments 3 -o -", "", 0, "^\\{\n  \"format\": \"bendwise-scene\"",
       "scene.json: shape 0 \\(\"outline\"\\): 31 points in, 3 segments out", {}, {}},
      {"run - --answer 3 -o s2.json", write_scene_document(scene), 0, "^stdin: shape 0 \\(\"outline\"\\)", "",
       {"s2.json"}, {}},
      {"run - --in-place", write_scene_document(scene), 2, "", "--in-place cannot replace standard input", {}, {}},
      // The program's identity; no subcommand.
      {"--version", "", 0, "^refhost \\d+\\.\\d+\\.\\d+\nplug-in: .*bendwise.so\n"
                           "plug-in identity: 0A2C8F87-A7D2-4CA3-908F-7B25C2BCBB85 \\(Bendwise\\)\n"
                           "plug-in interface version: 440487\n", "^$", {}, {}},
      {"", "", 2, "^$", "^refhost: say what to do: fit, run or info", {}, {}},
      // --select among the lines of the inputs.
      {"fit two.txt --select 1 --segments 2", "", 0, "^two.txt:32: 21 points in, 2 segments out;[^\n]*\n$", "", {}, {}},
      {"fit scene.json --select inner --segments 2", "", 0, "^scene.json: shape 1 \\(\"inner\"\\): 25 points in\\S* "
                                                             "2 segments out[^\n]*\n$", "", {}, {}},
      {"fit two.txt --select 2", "", 2, "^$", "--select 2: there is no line 2 \\(the inputs hold 2, counted from 0\\)",
       {}, {}},
      {"fit scene.json --select nobody", "", 2, "^$", "no line has that name \\(lines: 0 \"outline\", 1 \"inner\"\\)",
       {}, {}},
      // A failure: without --keep-going nothing is written, and the run says why.
      {"fit in.txt dot.txt --segments 2 -o all.csv", "", 1, "dot.txt: 5 points in, no curve: all 5 points",
       "nothing written, since 1 of 2 lines got no curve; --keep-going writes", {}, {"all.csv"}},
      // With it, the others' outputs are written and the failures listed at the end.
      {"fit in.txt dot.txt --segments 2 --keep-going -o all.csv --svg pic.svg", "", 1, "",
       "refhost: 1 of 2 lines got no curve:\n  dot.txt: all 5 points are in one place\n$", {"all.csv", "pic.svg"}, {}},
      {"fit in.txt dot.txt --segments 2 --keep-going -q -o out/%n.csv", "", 1, "^$",
       "^refhost: 1 of 2 lines got no curve:\n  dot.txt: all 5 points are in one place\n"
       "refhost: 1 output not written, since no line of their input got a curve: out/dot.csv\n$",
       {"out/in.csv"}, {"out/dot.csv"}},
      {"fit dot.txt --keep-going --segments 2 -o x.csv", "", 1, "", "1 of 1 line got no curve", {}, {"x.csv"}},
      // One output per input: a pattern, a folder; names that collide are refused before anything runs.
      {"fit a.svg in.txt --segments 3 -o out/", "", 0, "", "", {"out/a.svg", "out/in.txt"}, {}},
      {"fit a.svg b.svg --segments 3 -o out/%n-smooth.svg --svg out/%n-picture.svg", "", 0, "", "",
       {"out/a-smooth.svg", "out/b-smooth.svg", "out/a-picture.svg", "out/b-picture.svg"}, {}},
      {"fit in.txt out/../in.txt --segments 3 -o out/%n.csv", "", 2, "^$", "would both write out/in.csv", {},
       {"out/in.csv"}},
      {"fit in.txt --segments 3 -o %n.txt", "", 2, "^$", "-o in.txt would overwrite the input in.txt", {}, {}},
      {"fit in.txt --segments 3 -o out.png", "", 2, "^$", "-o out.png: the name does not say the format", {}, {}},
      {"fit in.txt --segments 3 -o out/%n", "", 2, "^$", "-o out/%n: out/in does not say the format", {}, {"out/in"}},
      // Notes once a run, and only where they apply; -q says only errors.
      {"fit a.svg b.svg --segments 3", "", 0, "", "^refhost: note: the curves of 2 drawings flattened to within "
                                                   "0.01% of each drawing's size \\([^)]*\\)\n$", {}, {}},
      {"fit a.svg --segments 3", "", 0, "", "^refhost: note: a.svg: curves flattened to within \\S+ \\(choose with "
                                            "--flatten\\)\n$", {}, {}},
      {"fit square.svg --segments 2", "", 0, "", "^$", {}, {}},
      // No count asked: the fewest within 0.5% of the line's size (the
      // square's corners are kept, so its 4 edges meet it exactly), said
      // without a note.
      {"fit square.svg", "", 0, "^square.svg:1 \\(polygon \"sq\"\\): 6 points in, 4 segments out", "^$", {}, {}},
      {"fit square.svg --offered", "", 0, "", "^$", {}, {}},
      {"fit a.svg b.svg --segments 3 -q -o out/q.svg", "", 0, "^$", "^$", {"out/q.svg"}, {}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.args);
    for (const std::string& f : c.written) std::filesystem::remove(path(f));
    for (const std::string& f : c.not_written) std::filesystem::remove(path(f));
    const auto r = refhost(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (!c.out.empty()) {
      EXPECT_TRUE(std::regex_search(r.out, std::regex(c.out))) << "standard output:\n" << r.out;
    }
    if (!c.err.empty()) {
      EXPECT_TRUE(std::regex_search(r.err, std::regex(c.err))) << "standard error:\n" << r.err;
    }
    for (const std::string& f : c.written) EXPECT_TRUE(std::filesystem::exists(path(f))) << f;
    for (const std::string& f : c.not_written) EXPECT_FALSE(std::filesystem::exists(path(f))) << f;
  }
  // What the kept-going outputs hold: the good line's curve, and the failed line marked in the picture.
  const std::string csv = read_text(path("all.csv"));
  EXPECT_NE(csv.find("\r\nin.txt,0,"), std::string::npos) << csv;
  EXPECT_EQ(csv.find("dot.txt"), std::string::npos) << csv;
  const std::string picture = read_text(path("pic.svg"));
  EXPECT_EQ(std::count(picture.begin(), picture.end(), '\n') > 0, true);
  EXPECT_NE(picture.find("class=\"input failed\""), std::string::npos);
  EXPECT_NE(picture.find(">line without a curve</text>"), std::string::npos);
  EXPECT_EQ(std::regex_search(picture, std::regex("class=\"curve\"")), true);
}

TEST_F(Habits, ThePictureKeyNamesOnlyWhatIsDrawn) {
  write_text(path("in.txt"), polyline_text(wavy(30)));
  struct case_t {
    const char* args;
    std::vector<const char*> shown, hidden;
  } cases[] = {
      {"", {">input points<", ">fitted curve<", ">curve points<", ">Bezier handles<"}, {">line without a curve<"}},
      {"--no-handles", {">input points<", ">fitted curve<"}, {">curve points<", ">Bezier handles<"}},
      {"--no-points --no-handles", {">input line<", ">fitted curve<"}, {">input points<", ">Bezier handles<"}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.args);
    ASSERT_EQ(refhost(std::string("fit in.txt --segments 4 --svg p.svg ") + c.args).status, 0);
    const std::string p = read_text(path("p.svg"));
    for (const char* s : c.shown) EXPECT_NE(p.find(s), std::string::npos) << s;
    for (const char* s : c.hidden) EXPECT_EQ(p.find(s), std::string::npos) << s;
  }
}

// Data fills the picture, drawings keep their shape (--aspect chooses), and
// the axes carry round ticks within the drawn range.
TEST_F(Habits, PicturesOfDataFillTheFrameAndHaveAxes) {
  std::string series = "day,price\n";
  for (int i = 0; i < 3000; ++i) series += std::to_string(i) + "," + std::to_string(100 + 3 * std::sin(i * 0.01)) + "\n";
  write_text(path("series.csv"), series);
  write_text(path("square.svg"), square_svg);
  struct case_t {
    std::string args;
    bool fills;  // the frame 876:540 whatever the data; else one scale on both axes
  } cases[] = {
      {"fit series.csv --segments 20 --svg p.svg", true},
      {"fit series.csv --segments 20 --svg p.svg --aspect equal", false},
      {"fit square.svg --segments 2 --svg p.svg", false},
      {"fit square.svg --segments 2 --svg p.svg --aspect fit", true},
  };
  static const std::regex frame_rect(R"re(<g class="axes"[^>]*><rect x="[^"]+" y="[^"]+" width="([^"]+)" height="([^"]+)"/>)re");
  static const std::regex label(R"re(<text x="([^"]+)" y="([^"]+)" text-anchor="(middle|end)">([-0-9.e+]+)</text>)re");
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.args);
    ASSERT_EQ(refhost(c.args).status, 0);
    const std::string p = read_text(path("p.svg"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(p, m, frame_rect)) << p.substr(0, 3000);
    const double w = std::stod(m[1]), h = std::stod(m[2]);
    // Pixels per unit along each axis, from its first and last tick labels.
    std::vector<std::pair<double, double>> along[2];  // (pixel, value): x labels, y labels
    for (auto it = std::sregex_iterator(p.begin(), p.end(), label); it != std::sregex_iterator(); ++it) {
      const bool x = (*it)[3] == "middle";
      along[x ? 0 : 1].push_back({std::stod((*it)[x ? 1 : 2]), std::stod((*it)[4])});
    }
    ASSERT_GE(along[0].size(), 3u);
    ASSERT_GE(along[1].size(), 3u);
    double scale[2];
    for (int a = 0; a < 2; ++a)
      scale[a] = std::fabs((along[a].back().first - along[a].front().first) /
                           (along[a].back().second - along[a].front().second));
    if (c.fills) {
      EXPECT_NEAR(w / h, (960.0 - 28 - 56) / 540, 0.01);
    } else {
      EXPECT_NEAR(scale[0] / scale[1], 1.0, 1e-2) << "one scale for both axes (pixels to 0.01)";
    }
    // Ticks at round values: every step between labels the same 1, 2 or 5 times a power of ten.
    for (int a = 0; a < 2; ++a) {
      const double step = along[a][1].second - along[a][0].second;
      double mantissa = std::fabs(step);
      while (mantissa >= 10) mantissa /= 10;
      while (mantissa < 1) mantissa *= 10;
      EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-6 || std::fabs(mantissa - 2) < 1e-6 || std::fabs(mantissa - 5) < 1e-6)
          << step;
    }
  }
}

// The bar as a terminal shows it: script(1) gives the program one, stty its
// width. Every drawing fits the width, its count never runs backwards against
// a total that never changes, and it is wiped before any other line.
TEST_F(Habits, TheProgressBarFitsTheTerminalAndIsWipedBeforeOtherLines) {
  if (std::system("command -v script > /dev/null") != 0) GTEST_SKIP() << "script(1) is not installed";
  write_text(path("larger.txt"), polyline_text(wavy(30000, 0.1f, 9)));
  for (int width : {50, 120}) {
    SCOPED_TRACE(width);
    const auto t0 = std::chrono::steady_clock::now();
    const auto shown = testing::run_in(dir_, "script -qec \"stty cols " + std::to_string(width) + "; '" REFHOST_EXE
                                             "' fit larger.txt --tolerance 0.002\" /dev/null");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::string text = shown.out;
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());  // the terminal's line ends are \r\n
    const std::size_t message = text.find("refhost: larger.txt: no count from 1 to");
    ASSERT_NE(message, std::string::npos) << shown.out.substr(0, 2000);
    if (seconds < 1.5) continue;  // a machine this fast shows no bar
    const std::string before = text.substr(0, message);
    static const std::regex drawing(R"(searching larger.txt \[[#.]+\] (\d+)/(\d+))");
    long total = -1, done = -1, drawings = 0;
    std::size_t at = 0;
    while ((at = before.find('\r', at)) != std::string::npos) {
      const std::size_t next = std::min(before.find('\r', at + 1), before.size());
      const std::string piece = before.substr(at + 1, next - at - 1);
      at = next;
      if (piece.find_first_not_of(' ') == std::string::npos) continue;  // a wipe
      std::smatch m;
      ASSERT_TRUE(std::regex_search(piece, m, drawing)) << piece;
      std::string visible = piece;
      while (!visible.empty() && visible.back() == ' ') visible.pop_back();
      EXPECT_LE(static_cast<int>(visible.size()), width - 1) << piece;
      EXPECT_LE(static_cast<int>(piece.size()), width - 1) << "padding included";
      if (total < 0) total = std::stol(m[2]);
      EXPECT_EQ(std::stol(m[2]), total) << "the total stays as it started";
      EXPECT_GE(std::stol(m[1]), done) << "the count never runs backwards";
      done = std::stol(m[1]);
      ++drawings;
    }
    EXPECT_GT(drawings, 0) << "a run of " << seconds << " s shows its progress";
    // The message starts on a wiped line: after the last drawing, \r, blanks, \r.
    const std::size_t last = before.rfind('\r');
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(last + 1, before.size()) << "the message follows a carriage return";
    const std::size_t prev = before.rfind('\r', last - 1);
    ASSERT_NE(prev, std::string::npos);
    const std::string wipe = before.substr(prev + 1, last - prev - 1);
    EXPECT_FALSE(wipe.empty());
    EXPECT_EQ(wipe.find_first_not_of(' '), std::string::npos) << "the bar wiped: [" << wipe << "]";
  }
}

}  // namespace
}  // namespace bendwise
