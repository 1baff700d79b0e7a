#pragma once
// The list of SQL Server instances the connect dialog offers: client aliases
// from the settings file ([ConnectTo] entries whose value names a protocol and
// an address, i.e. contains a comma) and the answers of server browsers
// (MC-SQLR) to the CLNT_UCAST_EX request (0x03), sent three times to each
// target. The result is sorted ignoring case, with case-insensitive duplicates
// removed. Enumeration never fails as a whole: a source that fails adds
// nothing.
//
// The browser targets are settings: the default is the IPv4 limited broadcast
// address on UDP port 1434; tests point them at a loopback responder. The
// broadcast is IPv4 only (an all-ones IPv6 address is not a broadcast).
//
// Lives beside the internal connection because it takes the numbered
// property prProvider; the record parsing is the TDS layer's.
//
// Thread: an enumerator is used by one thread at a time; each GetServerList
// makes its own socket, so several enumerators may run at once.

#include <string>
#include <vector>

#include "access/prop_ids.h"
#include "platform/variant.h"

namespace vorn {

struct TBrowserTarget {
  std::string host;  // a host name or address; "255.255.255.255" broadcasts
  int port = 1434;
};

class TKxServerEnumerator {
 public:
  virtual ~TKxServerEnumerator() = default;
  // No identifiers of its own: false for every one.
  virtual bool SetProp(TPropId prop, const Variant& value);
  virtual bool GetProp(TPropId prop, Variant& value) const;
  // Clears `list`.
  virtual void GetServerList(std::vector<std::string>& list);
};

class TMSServerEnumerator : public TKxServerEnumerator {
 public:
  static constexpr int kBrowserRounds = 3;
  static constexpr int kMaxNameLength = 256;   // longer names in an answer are dropped
  static constexpr int kMaxNames = 4096;       // answers beyond this are ignored

  TMSServerEnumerator();

  bool SetProp(TPropId prop, const Variant& value) override;  // prProvider
  bool GetProp(TPropId prop, Variant& value) const override;
  void GetServerList(std::vector<std::string>& list) override;

  // The browsers asked (default: the broadcast address, port 1434).
  void SetBrowserTargets(std::vector<TBrowserTarget> targets) { targets_ = std::move(targets); }
  const std::vector<TBrowserTarget>& BrowserTargets() const { return targets_; }
  // The wait for answers in each round (default 1000 ms).
  void SetReceiveTimeoutMs(int ms) { receiveTimeoutMs_ = ms; }
  // Whether the [ConnectTo] aliases are listed (default true).
  void SetUseAliases(bool value) { useAliases_ = value; }

  // The server name an answer's record stands for: the upper-cased server,
  // then "\" and the upper-cased instance unless that is MSSQLSERVER.
  static std::string NameOf(const std::string& server, const std::string& instance);
  // Sorts ignoring ASCII case and drops entries equal to their predecessor
  // ignoring case.
  static void SortUnique(std::vector<std::string>& list);

 private:
  void AddAliases(std::vector<std::string>& list) const;
  void AskBrowsers(std::vector<std::string>& list) const;

  TMSProvider provider_ = TMSProvider::prAuto;
  std::vector<TBrowserTarget> targets_;
  int receiveTimeoutMs_ = 1000;
  bool useAliases_ = true;
};

}  // namespace vorn
