// Loading a module as Ostrel does, its resources in the host's language, and
// the clear errors for modules that are not modifier plug-ins.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "refhost/plugin_module.h"
#include "refhost/ref_host.h"
#include "refhost/ref_scene.h"

namespace bendwise {
namespace {

std::vector<unsigned char> file_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PluginModule, LoadsByPathAndAnswersThroughItsExports) {
  plugin_module m(FIXTURE_MODIFIER);
  EXPECT_EQ(m.has_interface(modifier_kind_iid), 1);
  IID other = modifier_kind_iid;
  other.bytes[15] ^= 1;
  EXPECT_EQ(m.has_interface(other), 0);
  const uuid_value u = m.get_uuid();
  EXPECT_EQ(u, (uuid_value{0x12345678u, 0x9ABCDEF0u, 0x0FEDCBA9u, 0x87654321u}));

  ref_host host;
  ref_scene scene(host);
  scene.set_active({&scene.add_line("a", {{0, 0, 0}})});
  EXPECT_TRUE(m.run_command(host, scene));
  EXPECT_EQ(host.log().names(), (std::vector<std::string>{"host_scene.collect_active_shapes",
                                                          "host_scene.collect_active_shapes",
                                                          "shape_class.get_kind"}));
  const plugin_component c = m.create_component(host);
  EXPECT_EQ(c.reference_count(), 1);
  EXPECT_EQ(c.interface_version(), 1);
  EXPECT_EQ(c.release(), 0u);
}

TEST(PluginModule, ServesTheModulesStringTableInTheHostsLanguage) {
  struct language_case {
    const char* module;
    int language;
    const char* title;
  };
  const language_case cases[] = {
      {FIXTURE_MODIFIER, language_english, "Fixture menu"},
      {FIXTURE_MODIFIER, language_japanese, "\xE3\x83\x95\xE3\x82\xA3\xE3\x82\xAF\xE3\x82\xB9\xE3\x83\x81\xE3\x83\xA3"},
      {FIXTURE_ENGLISH_ONLY, language_japanese, "Fixture menu"},  // no Japanese table: English
  };
  for (const language_case& c : cases) {
    plugin_module m(c.module);
    ref_host host;
    host.serve_module_text(&m.module());
    host.set_language(c.language);
    const char* title = m.get_name(host);
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title, c.title);
    EXPECT_TRUE(host.references().balanced()) << ::testing::PrintToString(host.references().problems());
    ASSERT_EQ(host.text_resources().size(), 1u);
    const bool has_japanese = std::string(c.module) == FIXTURE_MODIFIER;
    EXPECT_EQ(host.text_resources()[0]->language(),
              c.language == language_japanese && has_japanese ? language_japanese : language_english);
  }
}

TEST(PluginModule, ResourcesAreTheAttachedBytes) {
  plugin_module m(FIXTURE_MODIFIER);
  EXPECT_EQ(m.module().read_resource("OXUL", "TEXT", 1033), file_bytes(FIXTURE_STRINGS_EN));
  EXPECT_EQ(m.module().read_resource("oxul", "TEXT", 1041), file_bytes(FIXTURE_STRINGS_JA));
  EXPECT_FALSE(m.module().read_resource("OXUL", "TEXT", 1031).has_value());
  EXPECT_FALSE(m.module().read_resource("OXUL", "OTHER", 1033).has_value());
  plugin_module english(FIXTURE_ENGLISH_ONLY);
  EXPECT_FALSE(english.module().read_resource("OXUL", "TEXT", 1041).has_value());
}

TEST(PluginModule, AMalformedStringTableIsAnErrorNamingTheModule) {
  plugin_module m(FIXTURE_BROKEN_TEXT);
  ref_host host;
  host.serve_module_text(&m.module());
  try {
    host.get_text_resource("text", 0);
    ADD_FAILURE() << "served a malformed table";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(FIXTURE_BROKEN_TEXT), std::string::npos) << what;
    EXPECT_NE(what.find("OXUL/TEXT/1033: line 4: unexpected element <text>"), std::string::npos) << what;
  }
}

TEST(PluginModule, ModulesThatAreNotModifierPluginsGetAClearError) {
  struct error_case {
    const char* path;
    const char* message;
  };
  const error_case cases[] = {
      {FIXTURE_NO_EXPORTS, "does not export has_interface, get_uuid, get_name, create_interface"},
      {FIXTURE_DECLINING, "has_interface declines the modifier interface"},
#if defined(_WIN32)
      // The reason is the system's text, which differs between Windows versions and languages.
      {"/nonexistent/dir/bendwise.so", "cannot load the module: "},
#else
      {"/nonexistent/dir/bendwise.so", "cannot load the module: No such file or directory"},
#endif
      {FIXTURE_TEXT_FILE, "cannot load the module:"},  // not a shared object at all
  };
  for (const error_case& c : cases) {
    try {
      plugin_module m(c.path);
      ADD_FAILURE() << c.path << ": loaded";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(c.path, 0), 0u) << what;  // the message starts with the path
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace bendwise
