#pragma once
// TMSSQLMonitor: the SQL monitor of the SQL Server components (see
// TCustomRASQLMonitor). Drop one into an application and every connection,
// transaction, statement, data set and pool of the process is traced.

#include "components/monitor/ra_sql_monitor.h"

namespace vorn {

class TMSSQLMonitor : public TCustomRASQLMonitor {
 public:
  explicit TMSSQLMonitor(TComponent* owner = nullptr) : TCustomRASQLMonitor(owner) {}
};

}  // namespace vorn
