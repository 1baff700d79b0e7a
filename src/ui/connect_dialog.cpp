#include "ui/connect_dialog.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "access/ms_server_enumerator.h"
#include "components/ms_connection.h"
#include "foundation/threads/scope_guard.h"
#include "platform/database_error.h"
#include "platform/settings_file.h"
#include "ui/secret_store.h"

namespace vorn {
namespace {

// Index order: caption, user name, password, server, connect, cancel, database, port.
struct LabelTexts {
  TLabelSet set;
  const char* texts[8];
};
const LabelTexts kLabelSets[] = {
    {TLabelSet::lsEnglish, {"Connect", "User Name", "Password", "Server", "Connect", "Cancel", "Database", "Port"}},
    {TLabelSet::lsFrench,
     {"Ouverture de session", "Nom utilisateur", "Mot de passe", "Serveur", "Ok", "Annuler", "Base de donnees",
      "Port"}},
    {TLabelSet::lsGerman,
     {"Anmeldung", "Benutzername", "Kennwort", "Host-Zeichenfolge", "Ok", "Abbrechen", "Datenbank", "Tor"}},
    {TLabelSet::lsItalian,
     {"Connessione", "Nome Utente", "Parola d'ordine", "Stringa Conn.Host", "Ok", "Elimina", "Base di dati",
      "Orificio"}},
    {TLabelSet::lsPolish,
     {"Rejestracja", "U\u017cytkownik", "Has\u0142o", "Opis hosta", "Ok", "Anuluj", "Baza Danych", "Port"}},
    {TLabelSet::lsPortuguese,
     {"Iniciar Sess\u00e3o", "Nome do Usu\u00e1rio", "Senha", "Servidor", "Ok", "Cancelar", "Base de dados",
      "Porta"}},
    {TLabelSet::lsRussian,
     {"\u0421\u043e\u0435\u0434\u0438\u043d\u0435\u043d\u0438\u0435", "\u0418\u043c\u044f",
      "\u041f\u0430\u0440\u043e\u043b\u044c", "\u0421\u0435\u0440\u0432\u0435\u0440",
      "\u0421\u043e\u0435\u0434\u0438\u043d\u0438\u0442\u044c", "\u041e\u0442\u043c\u0435\u043d\u0430",
      "\u0411\u0430\u0437\u0430 \u0434\u0430\u043d\u043d\u044b\u0445", "\u041f\u043e\u0440\u0442"}},
    {TLabelSet::lsSpanish,
     {"Conectar", "Usuario", "Clave", "Cadena Conexiyn", "Ok", "Cancelar", "Base de datos", "Puerto"}},
};

std::mutex gHookLock;
TShowConnectDialogHook& Hook() {
  static TShowConnectDialogHook hook;
  return hook;
}
std::string& Title() {
  static std::string title = "vorn";
  return title;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

const char* const kAuthNames[] = {"auWindows",     "auServer",         "auADPassword",
                                  "auADIntegrated", "auADInteractive", "auActiveDirectoryMSI",
                                  "auSqlPassword",  "auADServicePrincipal"};

const char* AuthenticationName(TMSAuthentication a) {
  auto i = static_cast<std::size_t>(a);
  return i < std::size(kAuthNames) ? kAuthNames[i] : "auServer";
}

std::optional<TMSAuthentication> AuthenticationByName(const std::string& name) {
  for (std::size_t i = 0; i < std::size(kAuthNames); ++i)
    if (EqualNoCase(name, kAuthNames[i])) return static_cast<TMSAuthentication>(i);
  return std::nullopt;
}

}  // namespace

std::string LabelSetText(TLabelSet set, int index) {
  if (index < 0 || index > 7) return std::string();
  for (const auto& l : kLabelSets)
    if (l.set == set) {
      // The texts were read into 50-character buffers: at most 49 are used.
      std::string text = l.texts[index];
      return text.size() > 49 ? text.substr(0, 49) : text;
    }
  return std::string();
}

// ---------------------------------------------------------------------------
TConnectDialogOption::TConnectDialogOption(TCustomConnectDialog& dialog, TConnectOptionKind kind, int order,
                                           bool visible)
    : dialog_(dialog), kind_(kind), visible_(visible), order_(order) {}

void TConnectDialogOption::SetCaption(const std::string& value) {
  if (value == caption_) return;
  caption_ = value;
  dialog_.OptionCaptionChanged();
}

void TConnectDialogOption::AssignTo(TConnectDialogOption& other) const {
  other.SetCaption(caption_);
  other.SetVisible(visible_);
}

// ---------------------------------------------------------------------------
TCustomConnectDialog::TCustomConnectDialog(TComponent* owner)
    : TComponent(owner),
      server_(*this, TConnectOptionKind::okServer, 0, true),
      userName_(*this, TConnectOptionKind::okUserName, 1, true),
      password_(*this, TConnectOptionKind::okPassword, 2, true) {}

TCustomConnectDialog::~TCustomConnectDialog() { BeforeDestruction(); }

void TCustomConnectDialog::SetConnection(TCustomRAConnection* value) {
  if (connection_ == value) return;
  if (connection_) RemoveFreeNotification(connection_);
  connection_ = value;
  if (connection_) FreeNotification(connection_);
}

void TCustomConnectDialog::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove && component == connection_) connection_ = nullptr;
  TComponent::Notification(component, operation);
}

void TCustomConnectDialog::OptionCaptionChanged() {
  if (!applyingLabels_ && !HasState(csReading)) labelSet_ = TLabelSet::lsCustom;
}

void TCustomConnectDialog::SetCaption(const std::string& value) {
  caption_ = value;
  OptionCaptionChanged();
}
void TCustomConnectDialog::SetConnectButton(const std::string& value) {
  connectButton_ = value;
  OptionCaptionChanged();
}
void TCustomConnectDialog::SetCancelButton(const std::string& value) {
  cancelButton_ = value;
  OptionCaptionChanged();
}

void TCustomConnectDialog::SetLabelSet(TLabelSet value) {
  applyingLabels_ = true;
  ScopeGuard done([this] { applyingLabels_ = false; });
  labelSet_ = value;
  if (value == TLabelSet::lsCustom) return;
  caption_ = LabelSetText(value, 0);
  connectButton_ = LabelSetText(value, 4);
  cancelButton_ = LabelSetText(value, 5);
  server_.SetCaption(LabelSetText(value, 3));
  userName_.SetCaption(LabelSetText(value, 1));
  password_.SetCaption(LabelSetText(value, 2));
}

std::string TCustomConnectDialog::ApplicationTitle() {
  std::lock_guard guard(gHookLock);
  return Title();
}
void TCustomConnectDialog::SetApplicationTitle(const std::string& title) {
  std::lock_guard guard(gHookLock);
  Title() = title;
}
void TCustomConnectDialog::SetShowDialogHook(TShowConnectDialogHook hook) {
  std::lock_guard guard(gHookLock);
  Hook() = std::move(hook);
}
TShowConnectDialogHook TCustomConnectDialog::ShowDialogHook() {
  std::lock_guard guard(gHookLock);
  return Hook();
}

TSecretStore& TCustomConnectDialog::SecretStore() const {
  return secretStore_ ? *secretStore_ : DefaultSecretStore();
}

std::vector<TConnectDialogOption*> TCustomConnectDialog::GetOptions(bool sort) {
  std::vector<TConnectDialogOption*> options{&server_, &userName_, &password_};
  if (sort)
    std::stable_sort(options.begin(), options.end(),
                     [](auto* a, auto* b) { return a->Order() < b->Order(); });
  return options;
}

void TCustomConnectDialog::GetServerList(std::vector<std::string>& list) { LoadServerList(list); }

void TCustomConnectDialog::LoadServerList(std::vector<std::string>& list) {
  list.clear();
  TSettingsFile settings;
  for (int i = 1;; ++i) {
    auto value = settings.ReadValue(ServerListSection(), GetServerStoreName() + " " + std::to_string(i));
    if (!value) break;
    list.push_back(*value);
  }
}

void TCustomConnectDialog::SaveServerList() {
  if (!connection_ || connection_->Server().empty()) return;
  std::vector<std::string> list;
  LoadServerList(list);
  TSettingsFile::TValues values;
  const std::string& current = connection_->Server();
  values.emplace_back(GetServerStoreName() + " 1", current);
  for (const auto& s : list)
    if (!EqualNoCase(s, current))
      values.emplace_back(GetServerStoreName() + " " + std::to_string(values.size() + 1), s);
  TSettingsFile().WriteSection(ServerListSection(), values);
}

void TCustomConnectDialog::LoadInfo() {
  TSettingsFile settings;
  const std::string section = LoginSection();
  if (!settings.SectionExists(section)) return;
  if (server_.Visible())
    if (auto v = settings.ReadValue(section, "Server")) connection_->SetServer(*v);
  if (userName_.Visible())
    if (auto v = settings.ReadValue(section, "Username")) connection_->SetUsername(*v);
  if (password_.Visible() && savePassword_) {
    try {
      if (auto v = SecretStore().Lookup(PasswordKey())) connection_->SetPassword(*v);
    } catch (const std::exception&) {
      // An unreadable store leaves the password to be typed.
    }
  }
}

void TCustomConnectDialog::SaveInfo() {
  TSettingsFile settings;
  const std::string section = LoginSection();
  auto put = [&](const TConnectDialogOption& option, const char* key, const std::string& value) {
    if (option.Visible())
      settings.WriteString(section, key, value);
    else if (settings.ValueExists(section, key))
      settings.DeleteKey(section, key);
  };
  put(userName_, "Username", connection_->Username());
  put(server_, "Server", connection_->Server());
  // A password never goes into the settings file; a value left there by
  // another program is removed.
  if (settings.ValueExists(section, "Password")) settings.DeleteKey(section, "Password");
  if (password_.Visible() && savePassword_)
    SecretStore().Store(PasswordKey(), connection_->Password());
  else
    SecretStore().Remove(PasswordKey());
}

bool TCustomConnectDialog::Execute() {
  if (!connection_) DatabaseError(SConnectionNotDefined);
  TCustomRAConnection& connection = *connection_;
  const std::string oldUser = connection.Username();
  const std::string oldPassword = connection.Password();
  const std::string oldServer = connection.Server();
  bool answer = false;
  ScopeGuard restore([&] {
    if (answer) return;
    connection.SetUsername(oldUser);
    connection.SetPassword(oldPassword);
    connection.SetServer(oldServer);
  });
  if (storeLogInfo_) {
    try {
      LoadInfo();
    } catch (const std::exception&) {
      // Settings that cannot be read are skipped.
    }
    if (!savePassword_) connection.SetPassword(std::string());
  }
  TShowConnectDialogHook hook = ShowDialogHook();
  answer = hook && hook(*this);
  if (answer && storeLogInfo_) {
    SaveServerList();
    SaveInfo();
  }
  return answer;
}

// ---------------------------------------------------------------------------
TMSConnectDialog::TMSConnectDialog(TComponent* owner)
    : TCustomConnectDialog(owner),
      database_(*this, TConnectOptionKind::okDatabase, 5, true),
      port_(*this, TConnectOptionKind::okPort, 1, false),
      authentication_(*this, TConnectOptionKind::okAuthentication, 2, false) {
  Server().SetOrder(0);
  UserName().SetOrder(3);
  Password().SetOrder(4);
  SetLabelSet(TLabelSet::lsEnglish);
}

TMSConnectDialog::~TMSConnectDialog() { BeforeDestruction(); }

void TMSConnectDialog::SetLabelSet(TLabelSet value) {
  TCustomConnectDialog::SetLabelSet(value);
  applyingLabels_ = true;
  ScopeGuard done([this] { applyingLabels_ = false; });
  if (value != TLabelSet::lsCustom) {
    database_.SetCaption(LabelSetText(value, 6));
    port_.SetCaption(LabelSetText(value, 7));
  }
  authentication_.SetCaption("Authentication");
}

std::vector<TConnectDialogOption*> TMSConnectDialog::GetOptions(bool sort) {
  std::vector<TConnectDialogOption*> options{&UserName(), &Password(), &Server(), &database_, &port_,
                                             &authentication_};
  if (sort)
    std::stable_sort(options.begin(), options.end(),
                     [](auto* a, auto* b) { return a->Order() < b->Order(); });
  return options;
}

void TMSConnectDialog::GetServerList(std::vector<std::string>& list) {
  if (!serverList_) {
    std::vector<std::string> found;
    TMSServerEnumerator enumerator;
    if (auto* ms = dynamic_cast<TCustomMSConnection*>(Connection()))
      enumerator.SetProp(prProvider, static_cast<int>(ms->Options().Provider()));
    if (ConfigureEnumerator) ConfigureEnumerator(enumerator);
    enumerator.GetServerList(found);
    // The servers used before are offered as well: a server that does not
    // answer the browser (or is beyond a router) stays one click away.
    std::vector<std::string> history;
    LoadServerList(history);
    found.insert(found.end(), history.begin(), history.end());
    TMSServerEnumerator::SortUnique(found);
    serverList_ = std::move(found);
  }
  list = *serverList_;
}

void TMSConnectDialog::LoadInfo() {
  TCustomConnectDialog::LoadInfo();
  TSettingsFile settings;
  const std::string section = LoginSection();
  if (!settings.SectionExists(section)) return;
  auto* ms = dynamic_cast<TCustomMSConnection*>(Connection());
  if (ms && database_.Visible())
    if (auto v = settings.ReadValue(section, "Database")) ms->SetDatabase(*v);
  auto* conn = dynamic_cast<TMSConnection*>(Connection());
  if (!conn) return;
  if (port_.Visible() && settings.ValueExists(section, "Port")) {
    std::int64_t port = settings.ReadInteger(section, "Port", conn->Port());
    if (port > 0 && port <= 65535) conn->SetPort(static_cast<int>(port));
  }
  if (authentication_.Visible())
    if (auto v = settings.ReadValue(section, "Authentication"))
      if (auto a = AuthenticationByName(*v)) conn->SetAuthentication(*a);
}

void TMSConnectDialog::SaveInfo() {
  TCustomConnectDialog::SaveInfo();
  TSettingsFile settings;
  const std::string section = LoginSection();
  auto drop = [&](const char* key) {
    if (settings.ValueExists(section, key)) settings.DeleteKey(section, key);
  };
  if (auto* ms = dynamic_cast<TCustomMSConnection*>(Connection())) {
    if (database_.Visible()) settings.WriteString(section, "Database", ms->Database()); else drop("Database");
  }
  if (auto* conn = dynamic_cast<TMSConnection*>(Connection())) {
    if (port_.Visible()) settings.WriteInteger(section, "Port", conn->Port()); else drop("Port");
    if (authentication_.Visible())
      settings.WriteString(section, "Authentication", AuthenticationName(conn->Authentication()));
    else
      drop("Authentication");
  }
}

bool TMSConnectDialog::Execute() {
  if (!Connection()) DatabaseError(SConnectionNotDefined);
  auto* ms = dynamic_cast<TCustomMSConnection*>(Connection());
  auto* conn = dynamic_cast<TMSConnection*>(Connection());
  const std::string oldDatabase = ms ? ms->Database() : std::string();
  const int oldPort = conn ? conn->Port() : 0;
  const TMSAuthentication oldAuth = conn ? conn->Authentication() : TMSAuthentication::auServer;
  bool answer = false;
  ScopeGuard restore([&] {
    if (answer) return;
    if (ms) ms->SetDatabase(oldDatabase);
    if (conn) {
      conn->SetPort(oldPort);
      conn->SetAuthentication(oldAuth);
    }
  });
  answer = TCustomConnectDialog::Execute();
  return answer;
}

}  // namespace vorn
