#pragma once
// A text resource of the plug-in's module as the host serves it: a string
// table of one language, valid until the last reference is released.
//
// On the last release the texts are overwritten and freed (the object shell
// stays, so a late Release is safe): a plug-in that keeps a looked-up pointer
// past the release reads garbage, which tests and AddressSanitizer catch.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/string_table.h"
#include "host/text_resource.h"
#include "refhost/host/counted_object.h"

namespace bendwise {

using string_pairs = std::vector<std::pair<std::string, std::string>>;

class ref_text_resource final : public counted_object<text_resource> {
 public:
  ref_text_resource(host_context& context, std::string name, int language, const string_pairs& table);

  string_table* get_string_table(std::int32_t reserved) override;

  // Host side: the resource name asked for and the language served.
  const std::string& name() const { return name_; }
  int language() const { return language_; }

 private:
  class table final : public string_table {
   public:
    explicit table(ref_text_resource& owner) : owner_(owner) {}
    const char* lookup(const char* key) override;

   private:
    ref_text_resource& owner_;
  };

  void on_last_release() override;

  std::string name_;
  int language_;
  std::map<std::string, std::unique_ptr<std::string>> texts_;
  table table_{*this};
};

}  // namespace bendwise
