#pragma once
// The stand-in Ostrel host: the services handed to the plug-in, the text
// resources of its module in the host's language, the dialog policy, and the
// bookkeeping that tests read (call log, fault injection, reference ledger,
// violations).
//
// The host owns every dialog and text resource it hands out until it is
// destroyed; scenes borrow the host and must be destroyed first.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/host_services.h"
#include "refhost/host/host_context.h"
#include "refhost/host/ref_dialog.h"
#include "refhost/host/ref_text_resource.h"

namespace bendwise {

class module_loader;

inline constexpr int language_english = 1033;
inline constexpr int language_japanese = 1041;

class ref_host final : public host_services {
 public:
  ref_host();
  ref_host(const ref_host&) = delete;
  ref_host& operator=(const ref_host&) = delete;
  ~ref_host();

  host_dialog* create_dialog(std::int32_t reserved) override;
  text_resource* get_text_resource(const char* name, std::int32_t reserved) override;

  // Serves a text resource by name (not logged; the scene's operation logs
  // itself): the table of the host's language, else English, else null.
  // Names are matched without regard to case, as Windows resource names are.
  // Throws std::runtime_error when the module's resource is not a valid table.
  text_resource* serve_text_resource(const char* name);

  // Chooses the language of served texts (1033 English, 1041 Japanese).
  void set_language(int language) { language_ = language; }
  int language() const { return language_; }
  // Serves texts from this module's resources (type "OXUL"), ahead of the
  // tables added by hand; borrowed (must outlive its use), null to stop.
  void serve_module_text(const module_loader* module);
  // Adds a table under name and language (used when no module serves it).
  void add_text_table(const std::string& name, int language, string_pairs table);
  // Returns the table that would be served, or null (parses and caches module resources).
  const string_pairs* find_text_table(const std::string& name, int language);

  // Decides every later dialog's run(); until set, dialogs confirm the offered values.
  void set_dialog_policy(dialog_policy policy) { policy_ = std::move(policy); }

  // Bookkeeping.
  host_context& context() { return context_; }
  call_log& log() { return context_.log; }
  const reference_ledger& references() const { return context_.references; }
  const std::vector<std::string>& violations() const { return context_.violations; }
  // Dialogs and text resources handed out so far, oldest first; owned by the host.
  const std::vector<std::unique_ptr<ref_dialog>>& dialogs() const { return dialogs_; }
  const std::vector<std::unique_ptr<ref_text_resource>>& text_resources() const { return texts_; }

 private:
  host_context context_;
  int language_ = language_english;
  dialog_policy policy_ = confirm_dialog();
  const module_loader* module_ = nullptr;
  std::map<std::pair<std::string, int>, string_pairs> tables_;
  // What the module holds, read on first request (nothing: no such resource).
  std::map<std::pair<std::string, int>, std::optional<string_pairs>> module_tables_;
  std::vector<std::unique_ptr<ref_dialog>> dialogs_;
  std::vector<std::unique_ptr<ref_text_resource>> texts_;
};

}  // namespace bendwise
