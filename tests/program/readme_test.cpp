// The README's examples, run exactly as written (refhost being the built
// program), in a folder that holds a copy of docs/examples, and checked
// against what their comments and options say: so that they cannot drift
// from what the program does.
#include <expat.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "program_fixture.h"
#include "refhost/files/scene_document.h"

namespace bendwise {
namespace {

using testing::read_text;
using testing::report;
using testing::reports;
using Readme = testing::program_test;

// The lines of the first ```sh block after the "### Examples" heading.
std::vector<std::string> examples() {
  const std::string text = read_text(README_PATH);
  const std::size_t heading = text.find("\n### Examples\n");
  EXPECT_NE(heading, std::string::npos) << "the README has no Examples section";
  const std::size_t start = text.find("```sh\n", heading);
  // The 6 skips the opening fence and its newline, so the text taken runs from the first command
  // to just before the closing fence. The last command therefore has no newline after it, and
  // getline still returns it.
  const std::size_t end = text.find("\n```", start + 6);
  std::vector<std::string> lines;
  std::istringstream s(text.substr(start + 6, end - start - 6));
  for (std::string line; std::getline(s, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Returns the value of an option in a command line ("" when absent).
std::string option(const std::string& line, const std::string& name) {
  // The name must stand at the start of the line or after a space, with its value up to the next
  // space: "--segments 8 -o a.svg" gives "8" for --segments. It goes into the pattern as it is, so
  // it must hold no regex characters. It need not be an option: "run" gives the word after that
  // command.
  std::smatch m;
  if (std::regex_search(line, m, std::regex("(?:^| )" + name + " (\\S+)"))) return m[1];
  return "";
}

bool well_formed_xml(const std::string& text) {
  // The whole text goes in as the final buffer (the last argument, 1), so a document that is empty
  // or cut short counts as an error and not as one still waiting for more.
  XML_Parser p = XML_ParserCreate(nullptr);
  const bool ok = XML_Parse(p, text.data(), int(text.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(p);
  return ok;
}

TEST_F(Readme, ExamplesDoWhatTheySay) {
  std::filesystem::create_directories(path("docs"));
  std::filesystem::copy(EXAMPLES_DIR, path("docs/examples"), std::filesystem::copy_options::recursive);
  const std::vector<std::string> lines = examples();
  // Without a minimum, a README whose block came out empty would pass, as the loop below would
  // check nothing.
  ASSERT_GE(lines.size(), 8u);
  // The lines share one folder and run in the README's order, since a later line may read what an
  // earlier one wrote. The -1 equals no reported count, those being at least 1, so a --select line
  // with no stored count before it fails.
  int stored = -1;  // the count the last "run --answer" stored
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    ASSERT_EQ(line.rfind("refhost ", 0), 0u) << "every example is a refhost command";
    // As written, through a shell in which refhost is the built program; standard input is empty.
    testing::write_text(path("command.sh"), "refhost() { '" REFHOST_EXE "' \"$@\"; }\n" + line + "\n");
    // The cd makes the relative names in an example resolve inside the test's folder, where
    // docs/examples was copied. Both output files are overwritten by the next line, so they are
    // read before it runs.
    const std::string cmd = "cd '" + dir_.string() + "' && BENDWISE_PLUGIN='" BENDWISE_MODULE_PATH
                            "' bash command.sh < /dev/null > stdout.txt 2> stderr.txt";
    const int raw = std::system(cmd.c_str());
    // std::system gives a wait status, not an exit code, so it has to be taken apart: first that
    // the shell ended by itself, then with what code.
    ASSERT_TRUE(WIFEXITED(raw));
    const std::string out = read_text(path("stdout.txt")), err = read_text(path("stderr.txt"));
    ASSERT_EQ(WEXITSTATUS(raw), 0) << out << err;
    const std::vector<report> got = reports(out);
    // The shell ignores this part, but the test reads it: its wording selects which of the
    // promises below are checked.
    const std::string comment = line.find('#') == std::string::npos ? "" : line.substr(line.find('#'));

    if (line.rfind("refhost info", 0) == 0) {
      EXPECT_NE(out.find("uuid: 0A2C8F87-A7D2-4CA3-908F-7B25C2BCBB85"), std::string::npos) << out;
      continue;
    }
    ASSERT_FALSE(got.empty()) << out;
    // The first branch that matches decides how a report is judged, so a line with both --segments
    // and --tolerance is held to its count alone. A continue here leaves just this report; the
    // checks on output files after the loop still run.
    for (const report& r : got) {
      if (line.find("--interactive") != std::string::npos) {
        EXPECT_TRUE(r.cancelled) << "end of input cancels the dialog";
        EXPECT_NE(err.find("number of curve segments"), std::string::npos) << err;
        continue;
      }
      ASSERT_GE(r.segments, 1) << out;
      if (const std::string s = option(line, "--segments"); !s.empty()) {
        EXPECT_EQ(r.segments, std::stoi(s));
      } else if (const std::string t = option(line, "--tolerance"); !t.empty()) {
        EXPECT_LE(r.max, std::stod(t));
      } else if (const std::string a = option(line, "--answer"); !a.empty()) {
        EXPECT_EQ(r.segments, std::stoi(a));
      } else if (line.find("--select") != std::string::npos) {
        EXPECT_EQ(r.segments, stored) << "the count stored by the run before is offered";
      } else if (comment.find("within 0.5% of the line's size") != std::string::npos) {
        // The line's size from the file itself: x,y rows after a header.
        std::istringstream rows(read_text(path(line.substr(12, line.find(' ', 12) - 12))));
        // The file name above starts at character 12, the length of "refhost fit ", and ends at
        // the next space.
        std::string row;
        std::getline(rows, row);
        // Starting from the wrong extremes lets the first row set both ends of both ranges.
        double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
        while (std::getline(rows, row) && !row.empty()) {
          // stod stops at the comma, so "3.5,2" gives 3.5 here and 2 from the text after the
          // comma.
          const double v[2] = {std::stod(row), std::stod(row.substr(row.find(',') + 1))};
          for (int a = 0; a < 2; ++a) lo[a] = std::min(lo[a], v[a]), hi[a] = std::max(hi[a], v[a]);
        }
        const double bound = 0.005 * std::hypot(hi[0] - lo[0], hi[1] - lo[1]);
        EXPECT_LE(r.max, bound);
        if (r.segments > 1) {  // the fewest: one fewer does not keep every point that close
          testing::write_text(path("fewer.sh"), "refhost() { '" REFHOST_EXE "' \"$@\"; }\nrefhost fit " +
                                                    line.substr(12, line.find(' ', 12) - 12) + " --segments " +
                                                    std::to_string(r.segments - 1) + "\n");
          const std::string c = "cd '" + dir_.string() + "' && BENDWISE_PLUGIN='" BENDWISE_MODULE_PATH
                                "' bash fewer.sh < /dev/null > fewer.txt 2>&1";
          ASSERT_EQ(std::system(c.c_str()), 0);
          EXPECT_GT(reports(read_text(path("fewer.txt"))).at(0).max, bound);
        }
      } else if (comment.find("half the points") != std::string::npos) {
        // Whole-number division: 9 points give 4 segments.
        EXPECT_EQ(r.segments, r.points / 2);
      }
    }
    // Done after the reports are checked, so that a --select line is compared with the count from
    // an earlier line. Where a line has both options, --answer is looked at last and wins.
    if (line.rfind("refhost run", 0) == 0)
      for (const char* name : {"--segments", "--answer"})
        if (const std::string a = option(line, name); !a.empty()) stored = std::stoi(a);
    if (comment.find("every path, circle") != std::string::npos) {
      EXPECT_EQ(got.size(), 3u);
    }
    // The outputs it names were written, and read back.
    if (const std::string f = option(line, "--svg"); !f.empty()) {
      EXPECT_TRUE(well_formed_xml(read_text(path(f)))) << f;
    }
    if (const std::string f = option(line, "--json"); !f.empty()) {
      EXPECT_EQ(nlohmann::json::parse(read_text(path(f)))["fits"].size(), got.size()) << f;
    }
    if (const std::string f = option(line, "--obj"); !f.empty()) {
      EXPECT_NE(read_text(path(f)).find("\nl 1 2 3"), std::string::npos) << f;
    }
    const bool fit = line.rfind("refhost fit", 0) == 0;
    // For fit, -o names a file of curves, SVG or CSV by its ending; for the other commands it is
    // read as a scene further down.
    if (const std::string f = option(line, "-o"); fit && !f.empty()) {
      const std::string text = read_text(path(f));
      if (f.size() > 4 && f.substr(f.size() - 4) == ".svg") {
        EXPECT_TRUE(well_formed_xml(text)) << f;
        // Counts the letter C anywhere in the file, so it can only be a lower limit: at least one
        // for each reported fit.
        EXPECT_EQ(std::count(text.begin(), text.end(), 'C') >= long(got.size()), true) << f << ": cubic path data";
        if (comment.find("as itself") != std::string::npos) {
          for (const char* id : {"id=\"s\"", "id=\"dot\"", "id=\"tilde\""}) EXPECT_NE(text.find(id), std::string::npos) << id;
        }
      } else {
        EXPECT_EQ(text.rfind("curve,point,x,y,z,in_x", 0), 0u) << f;
      }
    }
    // Up to two scenes to look at: the -o file of a command other than fit, and, with --in-place,
    // the scene named after "run", which was itself rewritten. An empty name means there is none
    // and is skipped.
    for (const std::string& f : {fit ? "" : option(line, "-o"), line.find("--in-place") != std::string::npos ? option(line, "run") : ""})
      if (!f.empty()) {
        const scene_data d = read_scene_document_file(file(f));
        EXPECT_EQ(d.shapes.back().name, "bendwise") << f << ": the new curve comes last";
      }
  }
}

}  // namespace
}  // namespace bendwise
