/*
 * Plays a modal dialog without showing a window: calls fill a title and a list of items, then
 * run() hands the whole dialog to a policy function that may edit the values and gives the answer.
 * Items are addressed by their position in the order of add_item, so an item must be added before
 * its value is put or taken. Bad arguments are recorded as violations and the call goes on with an
 * empty text or a zero, or does nothing.
 */
#include "refhost/host/ref_dialog.h"

#include <cerrno>
#include <cstdlib>
#include <istream>
#include <ostream>

namespace bendwise {

// The policy holds its own copy of the values and can answer several runs. The shorter list sets
// the limit: with three values and two items the third value is dropped.
dialog_policy answer_dialog(std::vector<std::int32_t> values) {
  return [values](ref_dialog& d) {
    for (std::size_t i = 0; i < values.size() && i < d.items().size(); ++i) {
      d.items()[i].value = values[i];
      d.items()[i].has_value = true;
    }
    return true;
  };
}

dialog_policy confirm_dialog() {
  return [](ref_dialog&) { return true; };
}

dialog_policy cancel_dialog() {
  return [](ref_dialog&) { return false; };
}

namespace {

// Returns true and the value when the whole text (spaces around allowed) is a 32-bit integer.
bool parse_int(const std::string& text, std::int32_t* out) {
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s, &end, 10);
  // end == s means that no digits were read. The range test also rejects numbers that fit a long
  // long but not 32 bits, such as 3000000000.
  if (end == s || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  while (*end == ' ' || *end == '\t' || *end == '\r') ++end;
  // Leftover text makes the whole input invalid: "2.5" stops at ".5" and is refused, not cut to 2.
  if (*end != '\0') return false;
  *out = static_cast<std::int32_t>(v);
  return true;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

dialog_policy terminal_dialog(std::istream& in, std::ostream& out) {
  return [&in, &out](ref_dialog& d) {
    if (!d.title().empty()) out << d.title() << "\n";
    for (dialog_item& item : d.items()) {
      if (item.kind != dialog_item_integer) continue;
      for (;;) {
        out << item.label << " [" << item.value << "]: " << std::flush;
        std::string line;
        if (!std::getline(in, line)) {
          out << "\n";
          // Items answered before the input ended keep their new values, although the run is
          // cancelled.
          return false;
        }
        line = trim(line);
        if (line.empty()) break;
        std::int32_t v = 0;
        if (parse_int(line, &v)) {
          item.value = v;
          item.has_value = true;
          break;
        }
        out << "please enter a whole number\n";
      }
    }
    return true;
  };
}

ref_dialog::ref_dialog(host_context& context, dialog_policy policy)
    : counted_object(context, "host_dialog", "dialog"), policy_(std::move(policy)) {}

void ref_dialog::put_title(const char* title, std::int32_t reserved) {
  // Logging comes first because it may throw the injected fault; the dialog is then still
  // unchanged. The other operations keep the same order.
  log_call("put_title", [&] { return log_text(title) + ", " + log_arg(reserved); });
  if (!title) context_.violation(label() + ": put_title with a null text");
  title_ = title ? title : "";
}

void ref_dialog::add_item(std::int32_t kind, const char* item_label, std::int32_t option, std::int32_t reserved) {
  log_call("add_item", [&] { return log_arg(kind) + ", " + log_text(item_label) + ", " + log_args(option, reserved); });
  if (!item_label) context_.violation(label() + ": add_item with a null label");
  dialog_item item;
  item.kind = kind;
  item.label = item_label ? item_label : "";
  item.option = option;
  items_.push_back(std::move(item));
}

bool ref_dialog::valid_item(std::int32_t item, const char* operation) {
  // Valid indices run from 0 to size - 1, so with two items index 2 is a violation.
  if (item >= 0 && static_cast<std::size_t>(item) < items_.size()) return true;
  context_.violation(label() + ": " + operation + " of item " + std::to_string(item) + ", which does not exist");
  return false;
}

void ref_dialog::put_item_value(std::int32_t item, std::int32_t value, std::int32_t reserved) {
  log_call("put_item_value", [&] { return log_args(item, value, reserved); });
  if (!valid_item(item, "put_item_value")) return;
  items_[static_cast<std::size_t>(item)].value = value;
  items_[static_cast<std::size_t>(item)].has_value = true;
}

void ref_dialog::take_item_value(std::int32_t item, std::int32_t* out, std::int32_t reserved) {
  log_call("take_item_value", [&] { return log_arg(item) + ", " + log_pointer(out) + ", " + log_arg(reserved); });
  // A bad item gives 0, so a non-null out is written in either case.
  const std::int32_t v = valid_item(item, "take_item_value") ? items_[static_cast<std::size_t>(item)].value : 0;
  if (out) *out = v;
  else context_.violation(label() + ": take_item_value with a null out");
}

bool ref_dialog::run(std::int32_t reserved) {
  log_call("run", [&] { return log_arg(reserved); });
  // Captured on the first run only, and before the policy is called, because the policy may
  // overwrite the values.
  if (runs_ == 0)
    for (const dialog_item& item : items_) offered_.push_back(item.value);
  ++runs_;
  // An empty policy counts as a cancel.
  confirmed_ = policy_ ? policy_(*this) : false;
  return confirmed_;
}

}  // namespace bendwise
