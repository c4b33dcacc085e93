// The module string table parser: what it accepts, and a clear error for the
// rest, also on mutated tables (the other readers meet arbitrary bytes in
// their fuzz targets; this one has none).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "refhost/xml/string_table_xml.h"

namespace bendwise {
namespace {

// Checks the string table parser in three ways: a valid table whose pairs are compared one by one,
// a list of bad tables each matched to part of its error message, and ten thousand random edits of
// a valid table. The tests call the parser through parse, which hands it the string's bytes and
// length. Refusal is expected as a string_table_error, so another exception type escapes the
// handlers here and fails the test.
std::vector<std::pair<std::string, std::string>> parse(const std::string& xml) {
  return parse_string_table_xml(reinterpret_cast<const unsigned char*>(xml.data()), xml.size());
}

TEST(StringTableXml, ReadsPairsInDocumentOrderWithEntitiesAndUtf8) {
  // The ids come as b, a, empty, so a parser that sorted its result would fail. The second entry
  // also puts value before id and uses a separate end tag.
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<strings>\n"
      "  <!-- a comment is fine -->\n"
      "  <string id=\"b\" value=\"second &amp; &lt;third&gt;\"/>\n"
      "  <string value=\"\xE6\x9B\xB2\xE7\xB7\x9A (1\xEF\xBD\x9E\" id=\"a\"></string>\n"
      "  <string id=\"empty\" value=\"\"/>\n"
      "</strings>\n";
  const auto pairs = parse(xml);
  // Fatal on a mismatch, because the lines below index up to pairs[2].
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0], std::make_pair(std::string("b"), std::string("second & <third>")));
  EXPECT_EQ(pairs[1], std::make_pair(std::string("a"), std::string("\xE6\x9B\xB2\xE7\xB7\x9A (1\xEF\xBD\x9E")));
  EXPECT_EQ(pairs[2].second, "");
}

TEST(StringTableXml, RejectsAnythingElseWithTheLine) {
  struct bad_case {
    const char* what;
    std::string xml;
    const char* message;  // expected substring
  };
  const bad_case cases[] = {
      {"empty input", "", "line 1:"},
      {"not XML", "hello", "line 1: syntax error"},
      {"unclosed root", "<strings>\n<string id=\"a\" value=\"b\"/>\n", "line 3:"},
      {"another root", "<table/>", "root element is <table>"},
      {"attribute on the root", "<strings lang=\"en\"/>", "<strings> has an attribute lang"},
      {"another element", "<strings>\n\n<entry/></strings>", "line 3: unexpected element <entry>"},
      {"nested element", "<strings><string id=\"a\" value=\"b\"><x/></string></strings>", "<x> nested"},
      {"text inside", "<strings><string id=\"a\" value=\"b\">t</string></strings>", "text between"},
      {"text between", "<strings>oops<string id=\"a\" value=\"b\"/></strings>", "text between"},
      {"CDATA", "<strings><![CDATA[x]]></strings>", "text between"},
      {"missing id", "<strings><string value=\"b\"/></strings>", "without an id"},
      {"missing value", "<strings><string id=\"a\"/></strings>", "<string id=\"a\"> without a value"},
      {"extra attribute", "<strings><string id=\"a\" value=\"b\" lang=\"x\"/></strings>", "unexpected attribute lang"},
      {"repeated id", "<strings>\n<string id=\"a\" value=\"1\"/>\n<string id=\"a\" value=\"2\"/></strings>",
       "line 3: id \"a\" occurs twice"},
      {"bad UTF-8", "<strings><string id=\"a\" value=\"\xC3\x28\"/></strings>", "invalid token"},
  };
  for (const bad_case& c : cases) {
    try {
      parse(c.xml);
      // Not fatal, so the remaining cases still run.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const string_table_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

// Mutations of a valid table: inserted, deleted, replaced and repeated
// bytes of the format's own alphabet.
std::string mutate(std::string s, std::mt19937& rng) {
  // Bytes are drawn singly, so \xC3 or \x80 usually lands alone and breaks the UTF-8. The draw
  // below leaves out the array's terminating null.
  const char alphabet[] = "<>=\"/ &;#x0123456789abcdefgilnorstuvy?!-\n\t\xC3\xA9\x80";
  const int edits = 1 + static_cast<int>(rng() % 6);
  for (int e = 0; e < edits; ++e) {
    // May equal the size, which only the insertion can use; the other edits check for it and then
    // do nothing.
    const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    const char c = alphabet[rng() % (sizeof alphabet - 1)];
    switch (rng() % 4) {
      case 0: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), c); break;
      case 1:
        // Removes one to eight bytes, fewer at the end of the string, where erase stops.
        if (at < s.size()) s.erase(at, 1 + rng() % 8);
        break;
      case 2:
        if (at < s.size()) s[at] = c;
        break;
      default:
        if (at < s.size()) s.insert(at, s.substr(at, rng() % 16));  // repeat a piece
        break;
    }
  }
  return s;
}

TEST(StringTableXml, MutatedTablesAreReadOrRefusedWithStringTableError) {
  const std::string seed =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<strings>\n<string id=\"a\" value=\"b &amp; c\"/>\n"
      "<string id=\"menu_title\" value=\"&#x66F2;&#32;x\"/>\n</strings>\n";
  // The fixed seed repeats the same tables on each run, so a failure can be reproduced.
  std::mt19937 rng(31337);
  int accepted = 0, refused = 0;
  for (int i = 0; i < 10000; ++i) {
    try {
      parse(mutate(seed, rng));
      ++accepted;
    } catch (const string_table_error&) {
      ++refused;
    }
  }
  // Both outcomes occur often: the mutations neither always break nor never break the table.
  std::printf("accepted %d, refused %d\n", accepted, refused);
  EXPECT_GT(accepted, 100);
  EXPECT_GT(refused, 1000);
}

}  // namespace
}  // namespace bendwise
