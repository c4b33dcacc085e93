/*
 * Hands dialogs and text resources to the plug-in and finds the string tables behind the texts.
 * Each such object is built on the shared context, stored in a list the host owns and given out
 * with one counted reference. A text request tries the host's language and then English; within
 * each language the module's resources come before the tables added by hand.
 */
#include "refhost/host/ref_host.h"

#include <cctype>
#include <stdexcept>

#include "refhost/module/module_loader.h"
#include "refhost/xml/string_table_xml.h"

namespace bendwise {

namespace {

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

ref_host::ref_host() = default;
ref_host::~ref_host() = default;

host_dialog* ref_host::create_dialog(std::int32_t reserved) {
  context_.log.call_lazily("host_services", "services", "create_dialog", [&] { return log_arg(reserved); });
  // The dialog keeps its own copy of the policy, so a later set_dialog_policy affects new dialogs
  // only.
  dialogs_.push_back(std::make_unique<ref_dialog>(context_, policy_));
  return dialogs_.back()->hand_out();
}

text_resource* ref_host::get_text_resource(const char* name, std::int32_t reserved) {
  context_.log.call_lazily("host_services", "services", "get_text_resource", [&] { return log_text(name) + ", " + log_arg(reserved); });
  return serve_text_resource(name);
}

text_resource* ref_host::serve_text_resource(const char* name) {
  if (!name) {
    context_.violation("get_text_resource with a null name");
    return nullptr;
  }
  int language = language_;
  const string_pairs* table = find_text_table(name, language);
  if (!table && language != language_english) {
    language = language_english;
    table = find_text_table(name, language);
  }
  if (!table) return nullptr;
  texts_.push_back(std::make_unique<ref_text_resource>(context_, name, language, *table));
  return texts_.back()->hand_out();
}

void ref_host::serve_module_text(const module_loader* module) {
  module_ = module;
  // The cache, including its "no such resource" entries, describes the former module and must go
  // with it.
  module_tables_.clear();
}

void ref_host::add_text_table(const std::string& name, int language, string_pairs table) {
  tables_[{upper(name), language}] = std::move(table);
}

const string_pairs* ref_host::find_text_table(const std::string& name, int language) {
  const auto key = std::make_pair(upper(name), language);
  if (module_) {
    auto cached = module_tables_.find(key);
    if (cached == module_tables_.end()) {
      std::optional<string_pairs> table;
      std::optional<std::vector<unsigned char>> bytes = module_->read_resource("OXUL", key.first, language);
      if (bytes) {
        try {
          table = parse_string_table_xml(bytes->data(), bytes->size());
        } catch (const std::exception& e) {
          throw std::runtime_error(module_->path() + ": resource OXUL/" + key.first + "/" +
                                   std::to_string(language) + ": " + e.what());
        }
      }
      // A missing resource is cached as an empty optional and not read again. A parse error throws
      // before this point, so the next request tries again.
      cached = module_tables_.emplace(key, std::move(table)).first;
    }
    // Later insertions into the map leave this pointer valid, but serve_module_text clears the map
    // and ends it.
    if (cached->second) return &*cached->second;
  }
  auto it = tables_.find(key);
  return it == tables_.end() ? nullptr : &it->second;
}

}  // namespace bendwise
