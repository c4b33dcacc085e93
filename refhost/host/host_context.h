#pragma once
// What every host object shares: the call log, the reference ledger and the
// list of protocol violations (a bad index, a read past a stream's end, a
// shape built outside the creation bracket...). Owned by ref_host.
#include <string>
#include <vector>

#include "refhost/host/call_log.h"
#include "refhost/host/reference_ledger.h"

namespace bendwise {

struct host_context {
  call_log log;
  reference_ledger references;
  std::vector<std::string> violations;

  // Records a violation of the host's calling rules; the host carries on.
  void violation(std::string what) { violations.push_back(std::move(what)); }
};

}  // namespace bendwise
