#pragma once
// The VORN library's public interface, one include for applications:
//
//   TMSConnection       a SQL Server connection: server, port, login,
//                       Options(), Connect/Disconnect, transactions,
//                       ExecSQL / ExecuteSQL / ExecuteProc returning a Variant
//   Variant             the values going in and out (Null and Empty apart)
//   EDatabaseError,     the errors (ETDSError carries the server's number,
//   ERAError, ETDSError class, state and messages)
//   MakeComponent       makes a component owned by a TComponentPtr
//   kVersion            this library's version (VORN_VERSION_STRING)
//
// Everything lives in namespace vorn. The headers these bring in from
// vorn/detail are the implementation's; use what is listed here.

#include "vorn/version.h"

#include "components/ms_connection.h"
#include "platform/database_error.h"
#include "platform/variant.h"
#include "tds/tds_error.h"
