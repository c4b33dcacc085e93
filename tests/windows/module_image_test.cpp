// bendwise.dll as Windows sees it: loaded by the system's loader, its
// resources found with FindResourceEx and enumerated with EnumResource*, its
// version read with GetFileVersionInfo, its export table read from the
// mapped image. Runs under Wine here.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "refhost/xml/string_table_xml.h"

namespace {

std::vector<unsigned char> file_bytes(const std::string& path) {
  // Binary mode matters on Windows: text mode would turn CR LF into LF and the byte comparisons
  // would fail.
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string narrow(const wchar_t* text) {
  // A resource type or name may be a small integer carried in the pointer itself, so this test
  // must come before any dereference. Integer 16 becomes "#16".
  if (IS_INTRESOURCE(text)) return "#" + std::to_string(reinterpret_cast<ULONG_PTR>(text));
  std::string out;
  for (; *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

// The whole resource tree: type -> name -> languages.
using resource_tree = std::map<std::string, std::map<std::string, std::set<int>>>;

// Passed through the user argument of the three nested enumerations. type and name hold where the
// walk stands: the outer callbacks set them before starting the inner enumeration, which finishes
// before they return.
struct walk_state {
  resource_tree tree;
  std::string type, name;
};

BOOL CALLBACK on_language(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR user) {
  auto* st = reinterpret_cast<walk_state*>(user);
  st->tree[st->type][st->name].insert(language);
  // TRUE keeps the enumeration going; FALSE would end it early and leave the tree short.
  return TRUE;
}
BOOL CALLBACK on_name(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR user) {
  auto* st = reinterpret_cast<walk_state*>(user);
  st->name = narrow(name);
  EnumResourceLanguagesW(module, type, name, on_language, user);
  return TRUE;
}
BOOL CALLBACK on_type(HMODULE module, LPWSTR type, LONG_PTR user) {
  auto* st = reinterpret_cast<walk_state*>(user);
  st->type = narrow(type);
  EnumResourceNamesW(module, type, on_name, user);
  return TRUE;
}

// Loads the module afresh for each test. A failed ASSERT in SetUp skips the test body but TearDown
// still runs, hence its null check.
class ModuleImage : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA(BENDWISE_MODULE);
    ASSERT_NE(module_, nullptr) << BENDWISE_MODULE << ": error " << GetLastError();
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }

  // Returns a copy of the resource's bytes, or an empty vector when it is not found, so callers
  // need their own check to tell a missing resource from an empty one.
  std::vector<unsigned char> resource(const char* type, const char* name, WORD language) const {
    HRSRC info = FindResourceExA(module_, type, name, language);
    if (!info) return {};
    HGLOBAL data = LoadResource(module_, info);
    const auto* p = static_cast<const unsigned char*>(LockResource(data));
    // LockResource gives only a pointer; the length has to come from the resource entry.
    return std::vector<unsigned char>(p, p + SizeofResource(module_, info));
  }

  HMODULE module_ = nullptr;
};

// Windows language identifiers: 1033 is 0x0409 and 1041 is 0x0411.
const WORD english = 1033, japanese = 1041;

TEST_F(ModuleImage, CarriesExactlyTheListedResources) {
  walk_state st;
  ASSERT_TRUE(EnumResourceTypesW(module_, on_type, reinterpret_cast<LONG_PTR>(&st)));
  const resource_tree expected = {
      {"OXUL",
       {{"TEXT", {english, japanese}},
        {"SIMPLE_DIALOG_ID", {english, japanese}},
        {"SIMPLE_STRINGS_ID", {english, japanese}},
        {"SIMPLE_WINDOW", {english, japanese}}}},
      {"TARGA", {{"SIMPLE_WINDOW_IMAGE", {english}}}},
      {"#16", {{"#1", {english}}}},  // RT_VERSION
  };
  // Comparing whole trees makes an extra type, name or language fail just as a missing one does.
  EXPECT_EQ(st.tree, expected);
}

TEST_F(ModuleImage, StringTablesAreTheXmlFilesByteForByte) {
  const struct {
    WORD language;
    const char* file;
  } cases[] = {{english, STRINGS_EN}, {japanese, STRINGS_JA}};
  for (const auto& c : cases) {
    const std::vector<unsigned char> table = resource("OXUL", "TEXT", c.language);
    // Checked apart from the contents, since a missing resource would compare equal to an empty
    // file.
    EXPECT_FALSE(table.empty()) << c.language;
    EXPECT_EQ(table, file_bytes(c.file)) << c.language;
  }
}

TEST_F(ModuleImage, SampleResourcesAreTheirFilesAndWellFormed) {
  const struct {
    const char* type;
    const char* name;
    WORD language;
    const char* file;
  } cases[] = {
      {"OXUL", "SIMPLE_DIALOG_ID", english, "simple_dialog.en.xml"},
      {"OXUL", "SIMPLE_DIALOG_ID", japanese, "simple_dialog.ja.xml"},
      {"OXUL", "SIMPLE_STRINGS_ID", english, "simple_strings.en.xml"},
      {"OXUL", "SIMPLE_STRINGS_ID", japanese, "simple_strings.ja.xml"},
      {"OXUL", "SIMPLE_WINDOW", english, "simple_window.en.xml"},
      {"OXUL", "SIMPLE_WINDOW", japanese, "simple_window.ja.xml"},
      {"TARGA", "SIMPLE_WINDOW_IMAGE", english, "simple_window_image.tga"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<unsigned char> bytes = resource(c.type, c.name, c.language);
    EXPECT_EQ(bytes, file_bytes(std::string(SAMPLES_DIR) + "/" + c.file));
    if (std::strcmp(c.type, "OXUL") == 0) {
      // 38 is the length of the XML declaration compared below. The min keeps the range inside a
      // shorter or missing resource, and a byte order mark in front would fail the comparison.
      const std::string head(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 38));
      EXPECT_EQ(head, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    }
  }
  // The string list is itself a string table: the host's parser reads it.
  for (WORD language : {english, japanese}) {
    const std::vector<unsigned char> list = resource("OXUL", "SIMPLE_STRINGS_ID", language);
    EXPECT_EQ(bendwise::parse_string_table_xml(list.data(), list.size()).size(), 2u) << language;
  }
  // The image: uncompressed true-colour Targa, 24 bits, its size that of the pixels.
  const std::vector<unsigned char> tga = resource("TARGA", "SIMPLE_WINDOW_IMAGE", english);
  // The Targa header is 18 bytes; the test stops here if it is cut short, because the lines below
  // index into it.
  ASSERT_GE(tga.size(), 18u);
  // Both sizes are stored low byte first: bytes 0x40, 0x01 give 64 + 256 = 320.
  const unsigned width = tga[12] | tga[13] << 8, height = tga[14] | tga[15] << 8;
  EXPECT_EQ(tga[2], 2) << "image type";
  EXPECT_EQ(tga[16], 24) << "bits per pixel";
  EXPECT_GT(width * height, 0u);
  // Header, then the optional identifier of tga[0] bytes, then three bytes a pixel, with no room
  // for a colour map or footer. A 2 x 2 image without identifier takes 18 + 0 + 12 = 30 bytes.
  EXPECT_EQ(tga.size(), 18u + tga[0] + 3u * width * height);
}

TEST_F(ModuleImage, VersionIsOneZeroZeroZero) {
  wchar_t path[MAX_PATH];
  // Asking the loaded module for its path ties the version read below to the very file that was
  // loaded.
  ASSERT_GT(GetModuleFileNameW(module_, path, MAX_PATH), 0u);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  ASSERT_GT(size, 0u) << GetLastError();
  std::vector<unsigned char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root query yields the fixed block. The pointers returned here and for the strings below
  // point into block, which must therefore stay alive and unresized while they are used.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // The high word is the major number and the low word the minor, so 0x00010000 reads 1.0; the LS
  // half holds the last two numbers the same way.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  // The key joins language 0x0409 and code page 0x04B0 (1200, Unicode), so the strings are looked
  // up under US English only.
  for (const wchar_t* key : {L"\\StringFileInfo\\040904B0\\FileVersion", L"\\StringFileInfo\\040904B0\\ProductVersion"}) {
    wchar_t* text = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), key, reinterpret_cast<void**>(&text), &length)) << narrow(key);
    EXPECT_EQ(std::wstring(text), L"1.0.0.0") << narrow(key);
  }
}

TEST_F(ModuleImage, ExportsExactlyTheFourEntryPointsByName) {
  // A module handle is the address the image is mapped at, so relative virtual addresses are added
  // to it directly, without translating them to file offsets.
  const auto* base = reinterpret_cast<const unsigned char*>(module_);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  ASSERT_EQ(nt->Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  EXPECT_TRUE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ASSERT_NE(dir.VirtualAddress, 0u);
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  // This counts address table slots, so a fifth function exported without a name fails here even
  // though the set of names below would still match.
  EXPECT_EQ(exports->NumberOfFunctions, 4u) << "exports by ordinal count too";
  std::set<std::string> names;
  const auto* name_rvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) names.insert(reinterpret_cast<const char*>(base + name_rvas[i]));
  EXPECT_EQ(names, (std::set<std::string>{"create_interface", "get_name", "get_uuid", "has_interface"}));
  for (const std::string& name : names) EXPECT_NE(GetProcAddress(module_, name.c_str()), nullptr) << name;
  // Nothing of the C++ side leaks out, e.g. DllMain or the identifier.
  EXPECT_EQ(GetProcAddress(module_, "DllMain"), nullptr);
  // No TLS directory: the loader would refuse DisableThreadLibraryCalls for the module.
  EXPECT_EQ(nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS].VirtualAddress, 0u);
}

}  // namespace
