#pragma once
// Handing an error from a worker thread to the thread that waits for it.
//
//   worker:  catch (...) { pending = CloneException(std::current_exception()); }
//   owner:   if (pending) std::rethrow_exception(pending);
//
// The clone keeps the dynamic type and every field, so `catch (const ETDSError&)`
// and `catch (const EFailOver&)` on the owner's side still match.

#include <exception>

namespace vorn {

// A copy of the error in `error` that shares no object with it:
//  - errors derived from CloneableException copy themselves through Clone();
//  - the foundation exceptions (Exception, EConvertError, EAbort, EOSError,
//    ArgumentException, ...) are copied when `error` holds exactly that class;
//  - anything else (a standard library exception, a class that does not
//    override Clone) is returned as it is: the holder then shares the one
//    immutable object, which std::exception_ptr keeps alive, rather than
//    lose its type to a sliced copy.
// A null `error` gives null.
std::exception_ptr CloneException(const std::exception_ptr& error);

}  // namespace vorn
