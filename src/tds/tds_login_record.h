#pragma once
// The login values the connector gathers and the protocol sends in LOGIN7.
// Holds the password: never log, show or copy it into a message.

#include <string>

namespace vorn {

struct TTDSLoginRecord {
  std::string userName;
  std::string password;
  std::string applicationName;
  std::string instanceName;
  std::string host;  // the server host (goes to LOGIN7 ServerName); never the local machine
  std::string reserved;
  std::string database;
  bool integratedSecurity = false;
  std::string domain;
  int port = 1433;
  bool trustServerCertificate = false;
  bool multipleActiveResultSets = false;
  bool readOnlyIntent = false;
  // LOGIN7 HostName (the client machine; "" = this host's name) and Language.
  std::string workstationId;
  std::string language;

  // Overwrites the password before the record is freed or reused.
  void WipePassword();
};

}  // namespace vorn
