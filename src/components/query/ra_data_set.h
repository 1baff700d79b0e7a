#pragma once
// TCustomRADataSet: the base of every component that returns rows from the
// server. It sits on TMemDataSet and adds the connection link, the SQL text
// with parameters and macros, the internal record set and its command that
// run the text and fill the store, open, execute, prepare, the fetch
// settings, master/detail by parameters, FilterSQL and named conditions,
// the record count from the server, and AutoRefresh.
//
// The text sent to the server (FinalSQL): the SQL text trimmed and
// macro-expanded, then FilterSQL added to its WHERE clause (in parentheses,
// so an OR in it stays inside), then for a detail the master/detail
// condition. Changing SQL, FilterSQL or a macro re-parses the parameters.
//
// Every server operation is bracketed by the connection's use
// (BeginConnection/EndConnection): an open holds the use until every row is
// fetched or the data set closes, so in disconnected mode the session can
// close then while the rows stay.
//
// Ownership: owns the record set (as the store), parameters, macros,
// conditions; the connection is borrowed and told when the data set goes.
// Thread: the owner thread; only the record set's non-blocking fetch runs on
// a worker (see TSqlRecordSet).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/recordset/kx_record_set.h"
#include "components/query/macros.h"
#include "components/query/ra_aggregates.h"
#include "components/query/ra_conditions.h"
#include "components/query/ra_params.h"
#include "components/ra_connection.h"
#include "memdata/mem_data_set.h"
#include "platform/sql_monitor_hook.h"

namespace vorn {


inline constexpr const char* SConnectionNotConnected = "Connection is not connected";
inline constexpr const char* SNoSQLStatement = "No SQL statement provided";
inline constexpr const char* SFetchRowsMustBe = "FetchRows must be 1..65535";


struct TRADataSetOptions {
  bool QueryRecCount = false;
  bool AutoPrepare = false;
  bool QuoteNames = false;
  bool LocalMasterDetail = false;
  bool MasterFieldsNullable = false;
  bool DefaultValues = false;
  bool TrimFixedChar = true;
  bool LongStrings = true;
  bool AutoRefresh = false;
  int AutoRefreshInterval = 60;  // seconds
  bool NonBlocking = false;      // only while closed
};

using TBeforeFetchEvent = std::function<void(TDataSet& dataSet, bool& cancel)>;
using TAfterExecuteEvent = std::function<void(TObject& sender, bool result)>;

class TCustomRADataSet : public TMemDataSet, public TRAConnectionClient {
 public:
  explicit TCustomRADataSet(TComponent* owner = nullptr, TSQLParserClass parserClass = kSQLParserClass);
  ~TCustomRADataSet() override;

  TCustomRAConnection* Connection() const { return connection_; }
  void SetConnection(TCustomRAConnection* connection);

  const std::string& SQL() const { return sql_; }
  // Closes the data set; parameters follow the new text (values kept by name).
  void SetSQL(std::string text);
  bool ParamCheck = true;
  // Statement texts go to the SQL monitor even when it does not ask for them.
  bool Debug = false;
  TMSParams& Params() { return params_; }
  TMacros& Macros() { return macros_; }
  TRAParam& ParamByName(std::string_view name) { return params_.ParamByName(name); }
  TRAParam* FindParam(std::string_view name) { return params_.FindParam(name); }
  TMacro& MacroByName(std::string_view name) { return macros_.MacroByName(name); }
  TMacro* FindMacro(std::string_view name) { return macros_.FindMacro(name); }
  TRAConditions& Conditions() { return conditions_; }
  // Recalculated after open; Recalculate() after changes.
  TAggregates& Aggregates() { return aggregates_; }

  TRADataSetOptions& Options() { return options_; }
  const TRADataSetOptions& Options() const { return options_; }

  int FetchRows() const { return fetchRows_; }
  // 1..65535, else "FetchRows must be 1..65535".
  void SetFetchRows(int rows);
  bool FetchAll() const { return fetchAll_; }
  // On an open data set, True fetches the remaining rows at once.
  void SetFetchAll(bool value);
  bool UniDirectional = false;

  const std::string& FilterSQL() const { return filterSQL_; }
  // Re-opens an open data set; when that fails the old value comes back and
  // the error propagates.
  void SetFilterSQL(std::string value);

  // The text sent to the server.
  std::string FinalSQL();
  std::string ExecutedSQLText() { return FinalSQL(); }
  // Adds `condition` to the WHERE clause of SQL itself (the text before the
  // first such change is the base text).
  void AddWhere(const std::string& condition);
  const std::string& BaseSQL() const { return baseSQL_.empty() ? sql_ : baseSQL_; }

  // Runs the text; a result with rows opens the data set.
  void Execute(int iterations = 1, int offset = 0);
  void Prepare();
  void Unprepare();
  bool IsPrepared() const;
  bool IsFetched() const;
  std::int64_t RowsAffected() const { return rowsAffected_; }

  TBeforeFetchEvent BeforeFetch;
  std::function<void(TDataSet&)> AfterFetch;
  TNotifyEvent BeforeExecute;
  TAfterExecuteEvent AfterExecute;

  // One AutoRefresh period (the interval timer calls it; tests call it).
  void AutoRefreshTick();
  // Starts or stops the interval timer from Options().AutoRefresh. The timer
  // needs an owner-thread event loop (the main-thread executor); without one
  // nothing runs periodically.
  void UpdateAutoRefresh();

  // Made by the most derived class's constructor (CreateRecordSet).
  TKxRecordSet& RecordSet();

  // TRAConnectionClient.
  void ConnectChange(TCustomRAConnection& sender, bool connected) override;
  bool PreventsReconnect(TConnLostCause cause, TComponent* failing) const override;
  TComponent* ClientComponent() const override { return const_cast<TCustomRADataSet*>(this); }

 protected:
  virtual std::unique_ptr<TKxRecordSet> CreateRecordSet() = 0;
  virtual TSQLParserClass ParserClass() const { return kSQLParserClass; }
  // The class's settings pushed into the record set before it runs.
  virtual void PushSettings(TKxRecordSet& rs);
  // Checks of the class before an open.
  virtual void CheckOpen() {}
  // The name of a detail field as the condition writes it.
  virtual std::string DetailFieldText(const std::string& name) const { return name; }

  std::unique_ptr<TMemData> CreateData() override;
  void OpenData() override;
  void CloseData() override;
  int GetRecordCount() override;
  void RefreshDetail() override;
  bool FiltersDetailLocally() const override { return options_.LocalMasterDetail; }
  void InternalRefresh() override;
  void DoAfterOpen() override;
  // New records get the values of the fields' DefaultExpression.
  void InitRecord(TRecordBuffer buffer) override;
  // The column defaults of the updating table (Options().DefaultValues).
  virtual void ReadDefaultValues() {}
  // The value of a default expression the client cannot read as a literal,
  // answered without the server (false: unknown; the server evaluates it).
  virtual bool KnownDefault(const std::string& expression, Variant& value) const {
    (void)expression;
    (void)value;
    return false;
  }
  // Runs `text` with the data set's parameters on a hidden record set of the
  // same connection and answers the rows' values.
  std::vector<std::vector<Variant>> HiddenQuery(const std::string& text, bool withParams);

  void BeginConnection();
  void EndConnection();
  // Text and parameters follow SQL, macros and FilterSQL.
  void TextChanged();
  void SyncText();

 private:
  std::string MasterDetailCondition() const;
  void CopyMasterValues();
  void Run(const std::function<void()>& body, TConnLostCause cause);
  // Run inside the data set's own use of the connection, which an error ends.
  void RunHeld(const std::function<void()>& body, TConnLostCause cause);
  // The names of a field list ("a;b").
  std::vector<std::string> RecordSetNames(const std::string& list) const;
  // Reports to the SQL monitor with the text on the command and the parameters.
  void Monitor(TMonitorEvent kind, bool before, std::string_view operation, std::uint32_t& eventNumber,
               std::int64_t rowsAffected = -1);
  std::int64_t QueryServerCount();
  void AfterAllFetched();

  TCustomRAConnection* connection_ = nullptr;
  TKxRecordSet* recordSet_ = nullptr;  // the store, owned by the base
  std::string sql_;
  std::string baseSQL_;
  std::string filterSQL_;
  TMSParams params_;
  TMacros macros_;
  TRAConditions conditions_;
  TAggregates aggregates_{*this};
  TRADataSetOptions options_;
  int fetchRows_ = 25;
  bool fetchAll_ = true;
  std::int64_t rowsAffected_ = -1;
  std::int64_t serverCount_ = 0;
  bool usingConnection_ = false;
  bool registered_ = false;
  bool executing_ = false;
  struct AutoRefreshTimer;
  std::unique_ptr<AutoRefreshTimer> autoRefresh_;
};

}  // namespace vorn
