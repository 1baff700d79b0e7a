/*
 * Turns a set of SQL Server login settings into pooled connections. SetProp fills a key one
 * property at a time, and Equals decides whether two keys stand for the same sessions.
 * CreateConnectionPool gives a new pool its own clone of the key, and that pool's
 * CreateNewConnection pushes the key's values into each connection it makes. One process-wide
 * manager sits in a slot guarded by gManagerLock; Instance fills the slot and ShutdownInstance
 * empties it.
 */
#include "access/ms_connection_pool.h"

#include <cassert>
#include <mutex>

namespace vorn {

// The base part is compared first, then the settings shared by every provider, and last the one
// client version that matters. ConnectionTimeout and ConnectorFactory are not compared here, so
// two keys that differ just in a timeout of 15 and 30 pass these tests as equal.
bool TMSConnectionParameters::Equals(const TKxConnectionParameters& other) const {
  if (!TKxConnectionParameters::Equals(other)) return false;
  auto* o = dynamic_cast<const TMSConnectionParameters*>(&other);
  if (o == nullptr) return true;
  // DefaultLockTimeout counts only while SetLockTimeout is on: with the flag off in both keys,
  // 2000 and 5000 compare equal, because InitNewConnection then never passes the value on.
  bool same =
      PoolSameText(Database, o->Database) && Port == o->Port && IsolationLevel == o->IsolationLevel &&
      Provider == o->Provider && IPVersion == o->IPVersion && Authentication == o->Authentication &&
      QuotedIdentifier == o->QuotedIdentifier && PoolSameText(Language, o->Language) && Encrypt == o->Encrypt &&
      PersistSecurityInfo == o->PersistSecurityInfo && AutoTranslate == o->AutoTranslate &&
      MultipleConnections == o->MultipleConnections && PoolSameText(NetworkLibrary, o->NetworkLibrary) &&
      PoolSameText(ApplicationName, o->ApplicationName) && PoolSameText(WorkstationID, o->WorkstationID) &&
      PacketSize == o->PacketSize && TrustServerCertificate == o->TrustServerCertificate &&
      ForceCreateDatabase == o->ForceCreateDatabase && ApplicationIntent == o->ApplicationIntent &&
      MultiSubnetFailover == o->MultiSubnetFailover && AccessToken == o->AccessToken &&
      // The lock time-out is a SET option of the session: sessions made with
      // another one would hand the next user a different session.
      SetLockTimeout == o->SetLockTimeout && (!SetLockTimeout || DefaultLockTimeout == o->DefaultLockTimeout);
  if (!same) return false;
  // The providers are already known to be equal here. A client version belongs to one provider, so
  // two prMSOLEDB keys with different CompactVersion values still match, while different
  // MSOLEDBVersion values keep them apart.
  switch (Provider) {
    case TMSProvider::prNativeClient: return NativeClientVersion == o->NativeClientVersion;
    case TMSProvider::prCompact: return CompactVersion == o->CompactVersion;
    case TMSProvider::prMSOLEDB: return MSOLEDBVersion == o->MSOLEDBVersion;
    default: return true;
  }
}

// Returns true once a property is stored. Enumerations arrive as integer ordinals, the same form
// in which InitNewConnection hands them to the connection. A new setting needs a case here, a term
// in Equals and a line in InitNewConnection, or it is lost on the way.
bool TMSConnectionParameters::SetProp(TPropId prop, const Variant& v) {
  switch (prop) {
    case prIsolationLevel: IsolationLevel = static_cast<TIsolationLevel>(v.AsInteger()); return true;
    case prDatabase: Database = v.AsString(); return true;
    case prPort: Port = v.AsInteger(); return true;
    case prMultipleConnections: MultipleConnections = v.AsBoolean(); return true;
    case prIPVersion: IPVersion = static_cast<TIPVersion>(v.AsInteger()); return true;
    case prAuthentication: Authentication = static_cast<TMSAuthentication>(v.AsInteger()); return true;
    case prQuotedIdentifier: QuotedIdentifier = v.AsBoolean(); return true;
    case prLanguage: Language = v.AsString(); return true;
    case prEncrypt: Encrypt = v.AsBoolean(); return true;
    case prNetworkLibrary: NetworkLibrary = v.AsString(); return true;
    case prPacketSize: PacketSize = v.AsInteger(); return true;
    case prApplicationName: ApplicationName = v.AsString(); return true;
    case prWorkstationID: WorkstationID = v.AsString(); return true;
    case prAutoTranslate: AutoTranslate = v.AsBoolean(); return true;
    case prProvider: Provider = static_cast<TMSProvider>(v.AsInteger()); return true;
    case prPersistSecurityInfo: PersistSecurityInfo = v.AsBoolean(); return true;
    case prTrustServerCertificate: TrustServerCertificate = v.AsBoolean(); return true;
    case prCompactVersion: CompactVersion = static_cast<TCompactVersion>(v.AsInteger()); return true;
    case prNativeClientVersion: NativeClientVersion = static_cast<TNativeClientVersion>(v.AsInteger()); return true;
    case prForceCreateDatabase: ForceCreateDatabase = v.AsBoolean(); return true;
    case prApplicationIntent: ApplicationIntent = static_cast<TApplicationIntent>(v.AsInteger()); return true;
    case prMultiSubnetFailover: MultiSubnetFailover = v.AsBoolean(); return true;
    case prMSOLEDBVersion: MSOLEDBVersion = static_cast<TMSOLEDBVersion>(v.AsInteger()); return true;
    case prAccessToken: AccessToken = v.AsString(); return true;
    // Properties without a case above are left to the base key, whose answer tells the caller
    // whether anyone took them.
    default: return TKxConnectionParameters::SetProp(prop, v);
  }
}

// Adds one more entry, ended by a carriage return, to the base text: a database named sales
// appends "Database=sales\r". The name goes in as it is, without quoting.
std::string TMSConnectionParameters::GetConnectionText() const {
  return TKxConnectionParameters::GetConnectionText() + "Database=" + Database + "\r";
}

std::unique_ptr<TKxConnection> TMSLocalConnectionPool::CreateNewConnection() {
  auto connection = std::make_unique<TMSSQLConnection>();
  // The cast is unchecked, so the pool must have been built with a TMSConnectionParameters key.
  // The same holds for InitNewConnection.
  auto& key = static_cast<const TMSConnectionParameters&>(Key());
  // The factory is handed over before the settings. A key without one leaves the connection with
  // whatever it has by default.
  if (key.ConnectorFactory) connection->SetConnectorFactory(key.ConnectorFactory);
  InitNewConnection(*connection);
  return connection;
}

void TMSLocalConnectionPool::InitNewConnection(TMSSQLConnection& c) const {
  auto& k = static_cast<const TMSConnectionParameters&>(Key());
  c.SetProp(prDatabase, k.Database);
  c.SetProp(prPort, k.Port);
  // The test asks EffectiveProvider, but the next line passes the key's own value, so the
  // connection receives the provider as it was configured. SetServer further down runs for every
  // provider, this early assignment just for prDirect.
  if (EffectiveProvider(k.Provider) == TMSProvider::prDirect) c.SetProp(prServer, k.Server);
  c.SetProp(prProvider, static_cast<int>(k.Provider));
  c.SetProp(prIPVersion, static_cast<int>(k.IPVersion));
  c.SetProp(prAuthentication, static_cast<int>(k.Authentication));
  c.SetProp(prCompactVersion, static_cast<int>(k.CompactVersion));
  c.SetProp(prNativeClientVersion, static_cast<int>(k.NativeClientVersion));
  c.SetProp(prMSOLEDBVersion, static_cast<int>(k.MSOLEDBVersion));
  c.SetProp(prQuotedIdentifier, k.QuotedIdentifier);
  c.SetProp(prLanguage, k.Language);
  c.SetProp(prEncrypt, k.Encrypt);
  c.SetProp(prPersistSecurityInfo, k.PersistSecurityInfo);
  c.SetProp(prAutoTranslate, k.AutoTranslate);
  c.SetProp(prMultipleConnections, k.MultipleConnections);
  c.SetProp(prNetworkLibrary, k.NetworkLibrary);
  c.SetProp(prApplicationName, k.ApplicationName);
  c.SetProp(prWorkstationID, k.WorkstationID);
  c.SetProp(prPacketSize, k.PacketSize);
  c.SetProp(prTrustServerCertificate, k.TrustServerCertificate);
  c.SetProp(prForceCreateDatabase, k.ForceCreateDatabase);
  c.SetProp(prApplicationIntent, static_cast<int>(k.ApplicationIntent));
  c.SetProp(prIsolationLevel, static_cast<int>(k.IsolationLevel));
  c.SetProp(prMultiSubnetFailover, k.MultiSubnetFailover);
  c.SetProp(prAccessToken, k.AccessToken);
  c.SetProp(prSetLockTimeout, k.SetLockTimeout);
  // Passed only with the flag on, which is what allows Equals to disregard the value when the flag
  // is off.
  if (k.SetLockTimeout) c.SetProp(prDefaultLockTimeout, k.DefaultLockTimeout);
  c.SetProp(prConnectionTimeout, k.ConnectionTimeout);
  // The internal transaction has an isolation level of its own, so the key's level is set there as
  // well as on the connection.
  c.GetInternalTransaction().SetProp(prIsolationLevel, static_cast<int>(k.IsolationLevel));
  c.SetServer(k.Server);
  c.SetUsername(k.Username);
  c.SetPassword(k.Password);
  InitTransportSettings(c);
}

// Shutdown is called here, while the object is still a TMSConnectionPoolManager; once the base
// destructor runs, virtual calls no longer reach this class's overrides.
TMSConnectionPoolManager::~TMSConnectionPoolManager() { Shutdown(); }

// The pool gets a clone, so the caller may change or free its key afterwards.
std::shared_ptr<TKxConnectionPool> TMSConnectionPoolManager::CreateConnectionPool(const TKxConnectionParameters& key) {
  return std::make_shared<TMSLocalConnectionPool>(*this, key.Clone());
}

namespace {

std::mutex gManagerLock;
// The caller must hold gManagerLock while it uses the returned reference. The static is local to
// the function, so it is constructed on first use, whatever the order in which other static
// objects are initialized.
std::unique_ptr<TMSConnectionPoolManager>& ManagerSlot() {
  static std::unique_ptr<TMSConnectionPoolManager> manager;
  return manager;
}

}  // namespace

// The reference stays good until ShutdownInstance. A call after that finds the slot empty and
// makes a new manager.
TMSConnectionPoolManager& TMSConnectionPoolManager::Instance() {
  std::lock_guard guard(gManagerLock);
  auto& slot = ManagerSlot();
  if (!slot) slot = std::make_unique<TMSConnectionPoolManager>();
  return *slot;
}

void TMSConnectionPoolManager::ShutdownInstance() {
  std::unique_ptr<TMSConnectionPoolManager> manager;
  {
    std::lock_guard guard(gManagerLock);
    manager = std::move(ManagerSlot());
  }
  // The manager is destroyed after the lock is released, so its Shutdown never runs under
  // gManagerLock and a concurrent Instance call is not held up by it. If no manager was ever made,
  // the pointer is null and this does nothing.
  manager.reset();
}

}  // namespace vorn
