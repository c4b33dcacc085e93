// The readers meet arbitrary bytes (they will be fuzzed): whatever the input,
// they return or throw file_error, nothing else. Mutations of valid inputs
// reach deep into each format; ASan/UBSan builds check the memory side.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "refhost/file_error.h"
#include "refhost/file_output.h"
#include "refhost/obj_file.h"
#include "refhost/polyline_text.h"
#include "refhost/scene_document.h"
#include "refhost/string_table_xml.h"

namespace bendwise {
namespace {

// Feeds damaged text to four parsers and then checks that a file is replaced whole or not at all.
// The seeds are one valid input per format; mutate makes a few random edits to a copy, and the
// test hands the result to a reader. Seed and reader are chosen independently, so a reader also
// meets the other formats. The generator starts from a fixed number, so a failing input comes back
// on the next run.
const char* const seeds[] = {
    "{\"format\": \"bendwise-scene\", \"version\": 1, \"scene_matrix\": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1],\n"
    " \"active\": [0], \"shapes\": [ { \"name\": \"outline\", \"kind\": 4,\n"
    "  \"points\": [[0,0,0], [1,2,0]], \"in_handles\": [null, [0.5,1.5,0]], \"out_handles\": [[0.4,0.1,0], null],\n"
    "  \"handle_flags\": [true, true], \"streams\": [ { \"key\": \"0A2C8F87-A7D2-4CA3-908F-7B25C2BCBB85\",\n"
    "  \"label\": \"bendwise\", \"values\": [ {\"float\": 1.0}, {\"int\": 7} ] } ] }, {\"kind\": 2, \"members\": 1} ] }",
    "# points\n1 2 3\n4,5,6\n7\t8\n-1e-3 2.5e+2 0\n",
    "o a\nv 0 0 0\nv 1 0 0\nv 1 1 0 1\nl 1 2 3\ng b\nl -1/2 -2 1\n",
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<strings>\n<string id=\"a\" value=\"b &amp; c\"/>\n</strings>\n",
};

// Takes the text by value, so the seed stays intact, and applies one to six edits, each working on
// the result of the one before.
std::string mutate(std::string s, std::mt19937& rng) {
  // Mostly characters that carry meaning in the formats. The last three bytes are not ASCII and
  // are drawn one at a time, which usually leaves broken UTF-8.
  const char alphabet[] = "{}[]\",:0123456789.-+eE \n\t#/lvog<>=&;nulltruefalseNaN\xC3\xA9\x80";
  const int edits = 1 + static_cast<int>(rng() % 6);
  for (int e = 0; e < edits; ++e) {
    // The position may equal the size, which lets an insertion append; the other edits skip that
    // position and change nothing.
    const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    // The subtraction leaves out the literal's terminating zero.
    const char c = alphabet[rng() % (sizeof alphabet - 1)];
    switch (rng() % 4) {
      case 0: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), c); break;
      case 1:
        if (at < s.size()) s.erase(at, 1 + rng() % 8);
        break;
      case 2:
        if (at < s.size()) s[at] = c;
        break;
      default:
        // With "abcd", position 1 and length 2, "bc" is inserted before itself and gives "abcbcd".
        if (at < s.size()) s.insert(at, s.substr(at, rng() % 16));  // repeat a piece
        break;
    }
  }
  return s;
}

TEST(Readers, OnlyEverReturnOrThrowFileError) {
  std::mt19937 rng(31337);
  int accepted = 0, refused = 0;
  for (int i = 0; i < 40000; ++i) {
    const std::string input = mutate(seeds[rng() % 4], rng);
    try {
      switch (i % 4) {
        case 0: read_scene_document(input, "f"); break;
        case 1: read_polyline_text(input, "f"); break;
        case 2: read_obj_text(input, "f"); break;
        default:
          parse_string_table_xml(reinterpret_cast<const unsigned char*>(input.data()), input.size());
          break;
      }
      ++accepted;
    } catch (const file_error& e) {
      // The name passed to the reader must open the message. The string table parser is given no
      // name, so its own error type is caught separately and not checked for one. Any other
      // exception escapes and fails the test.
      ASSERT_EQ(std::string(e.what()).rfind("f:", 0), 0u) << e.what();
      ++refused;
    } catch (const string_table_error&) {
      ++refused;
    }
  }
  // Both outcomes occur often: the mutations neither always break nor never break the inputs.
  std::printf("accepted %d, refused %d\n", accepted, refused);
  EXPECT_GT(accepted, 2000);
  EXPECT_GT(refused, 2000);
}

TEST(WriteFileAtomically, ReplacesTheFileOrLeavesItAlone) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("refhost_out_" + std::to_string(std::random_device()()));
  fs::create_directories(dir);
  const std::string target = (dir / "scene.json").string();
  write_file_atomically(target, "first");
  write_file_atomically(target, "second, longer");
  std::ifstream in(target);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();  // Windows removes no file that is still open
  EXPECT_EQ(content, "second, longer");
  // The parent folder does not exist, and the writer must report that, not create it: a new folder
  // would be counted below.
  EXPECT_THROW(write_file_atomically((dir / "missing" / "x.json").string(), "x"), file_error);
  // The target is a directory: the rename fails and the temporary file goes away.
  fs::create_directories(dir / "taken");
  EXPECT_THROW(write_file_atomically((dir / "taken").string(), "x"), file_error);
  std::size_t entries = 0;
  // Counts every entry except the two expected names, so remains of either failed write in this
  // folder show up.
  for (const auto& e : fs::directory_iterator(dir)) entries += e.path().filename() == "scene.json" || e.path().filename() == "taken" ? 0 : 1;
  EXPECT_EQ(entries, 0u) << "a temporary file was left behind";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace bendwise
