#pragma once
// A minimal host for the plug-in shell's own tests: serves one string table
// and counts references. The full stand-in host lives in refhost/.
#include <map>
#include <string>
#include <utility>

#include "host/host_services.h"

namespace bendwise::testing {

class fake_text final : public text_resource, private string_table {
 public:
  explicit fake_text(std::map<std::string, std::string> texts) : texts_(std::move(texts)) {}
  string_table* get_string_table(std::int32_t) override { return this; }
  std::uint32_t AddRef() override { return static_cast<std::uint32_t>(++refs); }
  std::uint32_t Release() override {
    --refs;
    ++releases;
    // A released resource's texts are gone: scribble over them, so a caller
    // that kept a pointer into them reads garbage.
    for (auto& kv : texts_) kv.second.assign(kv.second.size(), '#');
    return static_cast<std::uint32_t>(refs);
  }
  int refs = 0;
  int releases = 0;

 private:
  const char* lookup(const char* key) override {
    auto it = texts_.find(key);
    return it == texts_.end() ? nullptr : it->second.c_str();
  }
  std::map<std::string, std::string> texts_;
};

class fake_services final : public host_services {
 public:
  fake_services() : text({}) {}
  explicit fake_services(std::map<std::string, std::string> texts) : text(std::move(texts)) {}
  host_dialog* create_dialog(std::int32_t) override { return nullptr; }
  text_resource* get_text_resource(const char* name, std::int32_t reserved) override {
    last_name = name;
    last_reserved = reserved;
    text.AddRef();
    return &text;
  }
  fake_text text;
  std::string last_name;
  std::int32_t last_reserved = -1;
};

}  // namespace bendwise::testing
