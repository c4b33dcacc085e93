/*
 * Serves one language's texts by key through a table object embedded in the resource. The table
 * has no count of its own: its lookups are checked and logged against the resource that owns it,
 * and they find nothing once the last release has emptied the texts.
 */
#include "refhost/host/ref_text_resource.h"

#include <algorithm>

namespace bendwise {

ref_text_resource::ref_text_resource(host_context& context, std::string name, int language,
                                     const string_pairs& pairs)
    : counted_object(context, "text_resource", "text"), name_(std::move(name)), language_(language) {
  // A key given twice keeps its later text.
  for (const auto& kv : pairs) texts_[kv.first] = std::make_unique<std::string>(kv.second);
}

string_table* ref_text_resource::get_string_table(std::int32_t reserved) {
  log_call("get_string_table", [&] { return log_arg(reserved); });
  return &table_;
}

const char* ref_text_resource::table::lookup(const char* key) {
  ref_text_resource& o = owner_;
  if (o.references().released()) o.context_.references.use_after_release(o.id_);
  o.context_.log.call_lazily("string_table", o.label(), "lookup", [&] { return log_text(key); });
  if (!key) {
    o.context_.violation(o.label() + ": lookup with a null key");
    return nullptr;
  }
  auto it = o.texts_.find(key);
  // A missing key is an ordinary answer, not a violation.
  if (it == o.texts_.end()) return nullptr;
  return it->second->c_str();
}

void ref_text_resource::on_last_release() {
  // Poison, then free: a pointer kept past the release must not still read the text.
  for (auto& kv : texts_) std::fill(kv.second->begin(), kv.second->end(), '#');
  texts_.clear();
}

}  // namespace bendwise
