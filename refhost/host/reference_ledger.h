#pragma once
// Bookkeeping of the counted references the host hands out.
//
// Every counted host object has an entry. Each counted result the host returns
// adds one handed-out reference; AddRef adds one, Release takes one. A Release
// with nothing outstanding is a double release: it is recorded, and changes
// nothing (the host owns the object's storage until it is destroyed itself,
// so a late Release never touches freed memory).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bendwise {

struct reference_entry {
  std::string interface_name;  // e.g. "attribute_stream"
  std::string label;           // e.g. "stream#2": how the call log names the object
  std::int64_t handed_out = 0;  // counted results the host returned
  std::int64_t add_refs = 0;
  std::int64_t releases = 0;       // releases that matched an outstanding reference
  std::int64_t over_releases = 0;  // releases with nothing outstanding
  std::int64_t uses_after_release = 0;  // operations called after the last reference went

  // Returns handed_out + add_refs - releases.
  std::int64_t outstanding() const { return handed_out + add_refs - releases; }
  // Returns true when references were handed out and all have been released.
  bool released() const { return handed_out > 0 && outstanding() == 0; }
};

class reference_ledger {
 public:
  // Adds an entry and returns its index; short is the label's prefix ("stream").
  std::size_t enter(const char* interface_name, const char* short_name);
  // Records one counted reference handed out to the plug-in.
  void hand_out(std::size_t id) { entries_[id].handed_out += 1; }
  // Records an AddRef; returns the new outstanding count.
  std::uint32_t add_ref(std::size_t id);
  // Records a Release; returns the new outstanding count and sets last when it
  // dropped the last outstanding reference. A Release with none outstanding
  // counts as an over-release and returns 0.
  std::uint32_t release(std::size_t id, bool* last);
  // Records an operation called on an object whose references have all been released.
  void use_after_release(std::size_t id) { entries_[id].uses_after_release += 1; }

  // Returns the entry, owned by the ledger.
  const reference_entry& entry(std::size_t id) const { return entries_[id]; }
  const std::vector<reference_entry>& entries() const { return entries_; }
  // Returns true when every reference handed out was released exactly once and
  // no object was used after its release.
  bool balanced() const { return problems().empty(); }
  // Returns one line per fault: "stream#2 (attribute_stream): 1 reference not released".
  std::vector<std::string> problems() const;
  // Returns the sum of outstanding references.
  std::int64_t outstanding() const;

 private:
  std::vector<reference_entry> entries_;
  std::vector<std::pair<std::string, int>> counters_;
};

}  // namespace bendwise
