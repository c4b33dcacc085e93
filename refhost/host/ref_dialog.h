#pragma once
// The host's modal dialog: records what the plug-in puts into it and answers
// run() from a policy.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "host/host_dialog.h"
#include "refhost/host/counted_object.h"

namespace bendwise {

struct dialog_item {
  std::int32_t kind = 0;
  std::string label;
  std::int32_t option = 0;
  std::int32_t value = 0;
  bool has_value = false;  // put_item_value was called (or the policy answered)
};

class ref_dialog;

// Decides run(): may change item values; returns true to confirm, false to cancel.
using dialog_policy = std::function<bool(ref_dialog&)>;

// Confirms with these values for items 0, 1, ... (items beyond keep their value).
dialog_policy answer_dialog(std::vector<std::int32_t> values);
// Confirms with the offered values.
dialog_policy confirm_dialog();
// Cancels.
dialog_policy cancel_dialog();
// Asks on a terminal: prints the title, then per integer item its label and the
// offered value, and reads a line. An empty line keeps the offered value; end of
// input cancels; anything but a whole number asks again. The streams are borrowed.
dialog_policy terminal_dialog(std::istream& in, std::ostream& out);

class ref_dialog final : public counted_object<host_dialog> {
 public:
  ref_dialog(host_context& context, dialog_policy policy);

  void put_title(const char* title, std::int32_t reserved) override;
  void add_item(std::int32_t kind, const char* label, std::int32_t option, std::int32_t reserved) override;
  void put_item_value(std::int32_t item, std::int32_t value, std::int32_t reserved) override;
  void take_item_value(std::int32_t item, std::int32_t* out, std::int32_t reserved) override;
  bool run(std::int32_t reserved) override;

  // Host side (not logged).
  const std::string& title() const { return title_; }
  const std::vector<dialog_item>& items() const { return items_; }
  std::vector<dialog_item>& items() { return items_; }
  int runs() const { return runs_; }
  // Returns the value offered when run() was first called (per item).
  const std::vector<std::int32_t>& offered() const { return offered_; }
  // Returns the last run()'s answer.
  bool confirmed() const { return confirmed_; }

 private:
  bool valid_item(std::int32_t item, const char* operation);

  dialog_policy policy_;
  std::string title_;
  std::vector<dialog_item> items_;
  std::vector<std::int32_t> offered_;
  int runs_ = 0;
  bool confirmed_ = false;
};

}  // namespace bendwise
