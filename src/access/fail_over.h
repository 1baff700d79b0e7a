#pragma once
// EFailOver: raised by the internal connection after it re-established a lost
// session, to unwind the interrupted operation so that its component can run
// it again. It must pass every layer untouched (never caught and converted),
// and CloneException keeps its type and cause across threads.

#include <exception>

#include "access/prop_ids.h"
#include "foundation/base/exception.h"
#include "platform/database_error.h"

namespace vorn {

class EFailOver : public Exception, public CloneableException {
 public:
  explicit EFailOver(TConnLostCause cause)
      : Exception("Connection was lost and has been re-established"), cause_(cause) {}
  TConnLostCause ConnLostCause() const { return cause_; }
  std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); }

 private:
  TConnLostCause cause_;
};

}  // namespace vorn
