#pragma once
// The SQL Server transaction components. TCustomMSTransaction is what every
// SQL Server connection uses as its own transaction; TMSTransaction is the
// one an application creates and attaches connections to. A TMSTransaction
// starts out distributed, which needs a distributed transaction coordinator:
// there is none on this platform, so starting it raises "MS DTC transactions
// not supported". Set TransactionType to ttLocal to use it with one
// connection.
//
// Thread: owner thread only.

#include "components/ra_transaction.h"

namespace vorn {

class TCustomMSTransaction : public TRATransaction {
 public:
  explicit TCustomMSTransaction(TComponent* owner = nullptr) : TRATransaction(owner) {}
};

class TMSTransaction : public TCustomMSTransaction {
 public:
  explicit TMSTransaction(TComponent* owner = nullptr) : TCustomMSTransaction(owner) {
    SetTransactionType(TTransactionType::ttDistributed);
  }
};

}  // namespace vorn
