// Loading a module as Ostrel does, its resources in the host's language, and
// the clear errors for modules that are not modifier plug-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "refhost/module/module_check.h"
#include "refhost/module/module_loader.h"
#include "refhost/module/plugin_module.h"
#include "refhost/host/ref_host.h"
#include "refhost/host/ref_scene.h"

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
  // One flipped bit in byte 15 makes a different id, so a comparison that stopped short of that
  // byte would still answer 1 and fail here.
  other.bytes[15] ^= 1;
  EXPECT_EQ(m.has_interface(other), 0);
  const uuid_value u = m.get_uuid();
  EXPECT_EQ(u, (uuid_value{0x12345678u, 0x9ABCDEF0u, 0x0FEDCBA9u, 0x87654321u}));

  ref_host host;
  ref_scene scene(host);
  scene.set_active({&scene.add_line("a", {{0, 0, 0}})});
  EXPECT_TRUE(m.run_command(host, scene));
  // The whole log is compared, in order: a host call added, dropped or moved by the module fails
  // the test even when the command still returns true.
  EXPECT_EQ(host.log().names(), (std::vector<std::string>{"host_scene.collect_active_shapes",
                                                          "host_scene.collect_active_shapes",
                                                          "shape_class.get_kind"}));
  const plugin_component c = m.create_component(host);
  EXPECT_EQ(c.reference_count(), 1);
  EXPECT_EQ(c.interface_version(), 1);
  // release answers with the references left. The component started with one, so giving it back
  // must leave 0.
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
    // Checked after the title is in hand: whatever the module acquired from the host to find it
    // must already have been given back.
    EXPECT_TRUE(host.references().balanced()) << ::testing::PrintToString(host.references().problems());
    // Fatal on purpose, since the next check indexes the first text resource.
    ASSERT_EQ(host.text_resources().size(), 1u);
    // The comparison goes through std::string because two char pointers would compare addresses,
    // not text. For the English-only module asked for Japanese this is false, so the expected
    // language falls back to English.
    const bool has_japanese = std::string(c.module) == FIXTURE_MODIFIER;
    EXPECT_EQ(host.text_resources()[0]->language(),
              c.language == language_japanese && has_japanese ? language_japanese : language_english);
  }
}

TEST(PluginModule, ResourcesAreTheAttachedBytes) {
  plugin_module m(FIXTURE_MODIFIER);
  // read_resource returns an optional, and an empty one is unequal to any vector, so a missing
  // resource fails the comparison without being dereferenced. The lower-case type below must find
  // the same resources as the upper-case one.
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
    // Loading the module and registering it with the host stand outside the try block: a broken
    // table must not stop either of them, and the error is due only when the text is asked for.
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
  // The first message lists four exports at once, so the loader has to gather the missing names
  // instead of stopping at the first.
  const error_case cases[] = {
      {FIXTURE_NO_EXPORTS, "does not export has_interface, get_uuid, get_name, create_interface"},
      {FIXTURE_DECLINING, "has_interface declines the modifier interface"},
#if defined(_WIN32)
      // The reason is the system's text, which differs between Windows versions and languages.
      {"/nonexistent/dir/bendwise.so", ": "},
      {FIXTURE_TEXT_FILE, "is not a Windows DLL"},  // not a module at all
#else
      {"/nonexistent/dir/bendwise.so", "cannot open the file: No such file or directory"},
      {FIXTURE_TEXT_FILE, "is not a shared object"},  // not a module at all
#endif
  };
  for (const error_case& c : cases) {
    try {
      // Construction alone must throw. If it does not, the failure is recorded and the loop goes
      // on, so one bad case does not hide the others.
      plugin_module m(c.path);
      ADD_FAILURE() << c.path << ": loaded";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(c.path, 0), 0u) << what;  // the message starts with the path
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
  }
}

// The loader's own check, on copies of a real module of this platform: each
// cut short, each with one field of its headers changed to another kind, and
// what is not a file. Every copy is refused before the system's loader maps
// it (a copy cut short would map pages past its end), with the reason; the
// copy as it is loads.
class ModuleFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("refhost_module_files_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
    image_ = file_bytes(FIXTURE_MODIFIER);
    // A fatal failure in SetUp keeps the test body from running. file_bytes returns an empty
    // vector for a file it cannot open, and the header edits below would then write outside the
    // image.
    ASSERT_GT(image_.size(), 1024u);
  }
  void TearDown() override {
    // With an error_code a failed removal is not thrown, so a leftover folder does not fail the
    // test.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string write(const std::string& name, const std::vector<unsigned char>& bytes) const {
    const std::string p = (dir_ / name).string();
    // The stream closes when the function returns, so the bytes are on file before the caller
    // loads the path. Opening truncates, which lets a loop reuse one name for a shorter image.
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  // Expects the module at p to be refused by the loader with fragment in the message.
  static void expect_refused(const std::string& p, const std::string& fragment) {
    try {
      load_module(p);
      ADD_FAILURE() << p << ": loaded";
    } catch (const module_error& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(p, 0), 0u) << what;
      EXPECT_NE(what.find(fragment), std::string::npos) << what;
    }
  }
  std::filesystem::path dir_;
  std::vector<unsigned char> image_;
};

TEST_F(ModuleFiles, ACopyCutShortIsRefusedAtEveryLength) {
  // An empty string means no fault. This baseline matters: a check that refused everything would
  // pass all the cuts below.
  EXPECT_EQ(module_image_fault(image_.data(), image_.size(), native_module_format()), "");
  EXPECT_NO_THROW(load_module(write("whole.module", image_)));
  const std::size_t n = image_.size();
  // Length 0 has a message of its own, 63 and 64 lie on either side of a complete 64-byte ELF or
  // DOS header, and n - 1 loses just the last byte.
  for (std::size_t length : {std::size_t(0), std::size_t(1), std::size_t(63), std::size_t(64), std::size_t(300),
                             n / 8, n / 4, n / 2, 3 * n / 4, n - 4096, n - 1}) {
    SCOPED_TRACE(length);
    const std::vector<unsigned char> cut(image_.begin(), image_.begin() + std::ptrdiff_t(length));
    const std::string fault = module_image_fault(cut.data(), cut.size(), native_module_format());
    EXPECT_TRUE(fault.find("truncated") != std::string::npos || fault == "is empty") << fault;
    // The reason found in memory is used as the expected fragment, which ties the loader's message
    // to the check's.
    expect_refused(write("cut.module", cut), fault);
  }
}

TEST_F(ModuleFiles, AModuleOfAnotherKindIsRefusedForWhatItIs) {
  struct mutation {
    const char* what;
    std::size_t at;        // offset in the image (PE: from the PE signature, given by the image)
    bool from_pe;          // at counts from the PE header (Windows)
    std::vector<unsigned char> bytes;
    const char* fragment;
  };
#if defined(_WIN32)
  // Values are little-endian: 0x64, 0xAA at 4, just after the four-byte signature, reads as
  // machine 0xAA64. Byte 23 is the upper half of the characteristics field at 22 and holds the DLL
  // flag, so a zero there turns the module into a program.
  const std::vector<mutation> cases{
      {"an ARM64 DLL", 4, true, {0x64, 0xAA}, "another processor (PE machine 0xaa64)"},
      {"an x86 DLL", 4, true, {0x4C, 0x01}, "another processor (PE machine 0x14c)"},
      {"a program", 23, true, {0x00}, "is a program (.exe), not a DLL"},
      {"a PE32 module", 24, true, {0x0B, 0x01}, "is a 32-bit (PE32) module"},
      {"an ELF file", 0, false, {0x7F, 'E', 'L', 'F'}, "is a Linux shared object (ELF), not a Windows DLL"},
      {"no PE signature", 0, true, {'N', 'E'}, "without a PE header"},
  };
  std::size_t pe = 0;
  // The DOS header keeps the offset of the PE signature in four bytes at 0x3c. pe is wider on
  // 64-bit Windows, so it must start at zero for its upper bytes to be right.
  std::memcpy(&pe, image_.data() + 0x3c, 4);
#else
  // Apart from the MZ case, each edit changes one ELF header field. The two bytes at 16 are the
  // file type, 2 for an executable and 1 for a relocatable object. The eight at 40 put the section
  // headers at 0xFFFFFFF0, beyond the copy's end.
  const std::vector<mutation> cases{
      {"an AArch64 shared object", 18, false, {183, 0}, "another processor (ELF machine 183)"},
      {"a 32-bit ELF file", 4, false, {1}, "is a 32-bit ELF file"},
      {"a big-endian ELF file", 5, false, {2}, "is a big-endian ELF file"},
      {"a program", 16, false, {2, 0}, "is a program, not a shared object"},
      {"a relocatable object", 16, false, {1, 0}, "is a relocatable object (.o), not a shared object"},
      {"a Windows module", 0, false, {'M', 'Z', 0x90, 0}, "is a Windows module (PE), not a Linux shared object"},
      {"program headers of another size", 54, false, {32, 0}, "program headers are 32 bytes each"},
      {"a section beyond the end", 40, false, {0xF0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, "section header table ends"},
  };
  const std::size_t pe = 0;
#endif
  for (const mutation& m : cases) {
    SCOPED_TRACE(m.what);
    // Each case starts from the untouched image, so that the reason reported belongs to its own
    // edit and not to an earlier one.
    std::vector<unsigned char> image = image_;
    std::copy(m.bytes.begin(), m.bytes.end(), image.begin() + std::ptrdiff_t(m.at + (m.from_pe ? pe : 0)));
    EXPECT_NE(module_image_fault(image.data(), image.size(), native_module_format()).find(m.fragment),
              std::string::npos)
        << module_image_fault(image.data(), image.size(), native_module_format());
    expect_refused(write("other.module", image), m.fragment);
  }
}

TEST_F(ModuleFiles, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  std::filesystem::create_directories(dir_ / "folder.module");
  expect_refused((dir_ / "folder.module").string(), "is a folder, not a module file");
#if !defined(_WIN32)
  // A FIFO with no writer: opening it to read would wait for one for ever.
  const std::string fifo = (dir_ / "fifo.module").string();
  // Fatal, because without the FIFO the next check would meet a missing file and test something
  // else.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  expect_refused(fifo, "is a FIFO (a named pipe), not a module file");
  // Reading this device gives end of file at once, so a loader that looked only at the bytes would
  // call it an empty file.
  expect_refused("/dev/null", "is a device, not a module file");
#else
  expect_refused("NUL", "is a device or a pipe, not a module file");
#endif
}

}  // namespace
}  // namespace bendwise
