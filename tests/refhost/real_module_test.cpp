// The stand-in host with the real module: its string tables as served in both
// languages, and the host's books over a whole run. (Faulted at every call:
// the fault harness, through the loaded module, in misbehaviour_test.)
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "refhost/module/plugin_module.h"
#include "refhost/host/ref_host.h"
#include "refhost/host/ref_scene.h"
#include "refhost/xml/string_table_xml.h"

namespace bendwise {
namespace {

const uuid_value plugin_key{0x0A2C8F87u, 0xA7D24CA3u, 0x908F7B25u, 0xC2BCBB85u};

std::vector<unsigned char> file_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RealModule, CarriesBothStringTablesByteForByte) {
  plugin_module m(BENDWISE_MODULE);
  const auto en = m.module().read_resource("OXUL", "TEXT", language_english);
  const auto ja = m.module().read_resource("OXUL", "TEXT", language_japanese);
  // Both optionals are dereferenced below, so a missing table has to end the test here.
  ASSERT_TRUE(en && ja);
  EXPECT_EQ(*en, file_bytes(STRINGS_EN));
  EXPECT_EQ(*ja, file_bytes(STRINGS_JA));
  const auto en_pairs = parse_string_table_xml(en->data(), en->size());
  const auto ja_pairs = parse_string_table_xml(ja->data(), ja->size());
  // Order counts as well as content: the tables are compared with this list index by index, and
  // entry 2, property_segment, is read by position further down.
  const std::vector<std::string> keys = {"menu_title", "dialog_title", "property_segment", "label",
                                         "product_name", "author", "company", "comments"};
  ASSERT_EQ(en_pairs.size(), keys.size());
  ASSERT_EQ(ja_pairs.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(en_pairs[i].first, keys[i]);
    EXPECT_EQ(ja_pairs[i].first, keys[i]);
  }
  EXPECT_EQ(ja_pairs[2].second, "\xE6\x9B\xB2\xE7\xB7\x9A\xE3\x81\xAE\xE3\x82\xBB\xE3\x82\xB0\xE3\x83\xA1\xE3\x83"
                                "\xB3\xE3\x83\x88\xE6\x95\xB0 (1\xEF\xBD\x9E");  // 曲線のセグメント数 (1～
}

struct run_result {
  bool returned = false;
  bool threw = false;
};

// One run of the command on an 11-point line answered with 5.
run_result run_once(const plugin_module& m, int language, ref_host& host, ref_scene& scene) {
  // The host receives a pointer to the module, so the caller must keep m alive for as long as it
  // uses the host.
  host.serve_module_text(&m.module());
  host.set_language(language);
  host.set_dialog_policy(answer_dialog({5}));
  std::vector<vec3f> points;
  // x grows by one each step, so no two points coincide, while y runs 0, 1, 4, 2, 2, 4, 1, 0, 1,
  // 4, 2 and gives the line its corners.
  for (int i = 0; i < 11; ++i) points.push_back({static_cast<float>(i), static_cast<float>((i * i) % 7), 0.0f});
  scene.set_active({&scene.add_line("source", points)});
  run_result r;
  try {
    // An exception becomes a flag, so the caller can tell a throw from a plain false and still
    // inspect the host afterwards.
    r.returned = m.run_command(host, scene);
  } catch (...) {
    r.threw = true;
  }
  return r;
}

TEST(RealModule, ARunInEitherLanguageLeavesTheBooksBalanced) {
  plugin_module m(BENDWISE_MODULE);
  for (int language : {language_english, language_japanese}) {
    ref_host host;
    ref_scene scene(host);
    const run_result r = run_once(m, language, host, scene);
    EXPECT_TRUE(r.returned);
    EXPECT_FALSE(r.threw);
    EXPECT_TRUE(host.references().balanced()) << ::testing::PrintToString(host.references().problems());
    EXPECT_TRUE(host.violations().empty()) << ::testing::PrintToString(host.violations());
    EXPECT_EQ(scene.creation_depth(), 0);
    ASSERT_EQ(scene.shape_count(), 2u);
    EXPECT_EQ(scene.shape(1).name(), "bendwise");
    EXPECT_EQ(scene.shape(1).points().size(), 6u);  // 5 segments
    // The stream is looked up on shape 0, the source line, and not on the new curve, which is
    // shape 1.
    const ref_stream* s = scene.shape(0).stream(plugin_key);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->data().label, "bendwise");
    ASSERT_EQ(s->data().values.size(), 2u);
    // std::get throws when the variant holds another type, so these lines check the stored types
    // too: a float first, then the dialog's answer 5 as a 32-bit integer.
    EXPECT_EQ(std::get<float>(s->data().values[0]), 1.0f);
    EXPECT_EQ(std::get<std::int32_t>(s->data().values[1]), 5);
    ASSERT_EQ(host.dialogs().size(), 1u);
    // The prompt is the table's text with the upper limit added: 11 points have 10 edges, hence
    // 10. The Japanese literal below is split before "10)" because the digits would otherwise be
    // read as part of the hex escape.
    const std::string prompt = host.dialogs()[0]->items().at(0).label;
    // The line turns by more than 30 degrees at its vertices: its range is
    // its 10 edges, not N - 3.
    EXPECT_EQ(prompt, language == language_english
                          ? "number of curve segments (1~10)"
                          : "\xE6\x9B\xB2\xE7\xB7\x9A\xE3\x81\xAE\xE3\x82\xBB\xE3\x82\xB0\xE3\x83\xA1\xE3\x83"
                            "\xB3\xE3\x83\x88\xE6\x95\xB0 (1\xEF\xBD\x9E" "10)");
  }
}

}  // namespace
}  // namespace bendwise
