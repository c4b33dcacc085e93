#pragma once
// A modal dialog with numbered items (counted).
#include <stdint.h>

#include "host/unknown_interface.h"

namespace bendwise {

// add_item kind of an integer entry field.
inline constexpr int32_t dialog_item_integer = 3;

class host_dialog : public unknown_interface {
 public:
  // Sets the dialog's title; the text is copied, nothing is returned.
  virtual void put_title(const char* title, int32_t reserved) = 0;
  // Appends an item (kind 3: an integer field) with a label and an option word
  // (-1: no limit); items are numbered from 0 in the order added. Copies the label.
  virtual void add_item(int32_t kind, const char* label, int32_t option, int32_t reserved) = 0;
  // Sets an item's value; nothing is returned.
  virtual void put_item_value(int32_t item, int32_t value, int32_t reserved) = 0;
  // Writes an item's current value through out; nothing is returned.
  virtual void take_item_value(int32_t item, int32_t* out, int32_t reserved) = 0;
  // Shows the dialog; returns true when the user confirms, false when they cancel.
  virtual bool run(int32_t reserved) = 0;
};

}  // namespace bendwise
