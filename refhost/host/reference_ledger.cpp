/*
 * Counts references per object and turns the counts into readable faults. enter gives an object
 * its id, an index into entries_ that stays valid because entries are never removed; later calls
 * use it unchecked. Faults are counted as they happen and worded only when problems is asked.
 */
#include "refhost/host/reference_ledger.h"

namespace bendwise {

std::size_t reference_ledger::enter(const char* interface_name, const char* short_name) {
  int n = 0;
  // Numbers run separately per short name: the first "stream" finds no counter and becomes
  // stream#1, the next raises it to stream#2.
  for (auto& c : counters_)
    if (c.first == short_name) n = ++c.second;
  if (n == 0) {
    counters_.emplace_back(short_name, 1);
    n = 1;
  }
  reference_entry e;
  e.interface_name = interface_name;
  e.label = std::string(short_name) + "#" + std::to_string(n);
  entries_.push_back(std::move(e));
  return entries_.size() - 1;
}

std::uint32_t reference_ledger::add_ref(std::size_t id) {
  entries_[id].add_refs += 1;
  return static_cast<std::uint32_t>(entries_[id].outstanding());
}

std::uint32_t reference_ledger::release(std::size_t id, bool* last) {
  reference_entry& e = entries_[id];
  *last = false;
  // Refusing here keeps outstanding from going below zero, and last stays false, so an extra
  // release cannot report the last reference a second time.
  if (e.outstanding() <= 0) {
    e.over_releases += 1;
    return 0;
  }
  e.releases += 1;
  *last = e.outstanding() == 0;
  return static_cast<std::uint32_t>(e.outstanding());
}

std::vector<std::string> reference_ledger::problems() const {
  std::vector<std::string> out;
  for (const reference_entry& e : entries_) {
    const std::string who = e.label + " (" + e.interface_name + "): ";
    if (e.outstanding() > 0) out.push_back(who + std::to_string(e.outstanding()) + " reference(s) not released");
    if (e.over_releases > 0) out.push_back(who + std::to_string(e.over_releases) + " release(s) too many");
    if (e.uses_after_release > 0)
      out.push_back(who + std::to_string(e.uses_after_release) + " operation(s) after its last release");
  }
  return out;
}

std::int64_t reference_ledger::outstanding() const {
  std::int64_t n = 0;
  for (const reference_entry& e : entries_) n += e.outstanding();
  return n;
}

}  // namespace bendwise
