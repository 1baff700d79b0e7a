#pragma once
// The databases of the server a connection is logged in to, by name, for the
// connect dialog's database list (a direct catalog query).
//
// Thread: the connection's owner thread. Throws what the query raises.

#include <string>
#include <vector>

namespace vorn {

class TCustomMSConnection;

// Connects when needed (the caller decides whether to disconnect again).
std::vector<std::string> QueryDatabaseNames(TCustomMSConnection& connection);

}  // namespace vorn
