/*
 * Runs one catalog query over the given connection and copies the name column, sorted by the
 * server, into a list of strings.
 */
#include "ui/database_names.h"

#include "access/ms_sql_connection.h"
#include "access/recordset/tds_record_set.h"
#include "components/ms_connection.h"

namespace vorn {

std::vector<std::string> QueryDatabaseNames(TCustomMSConnection& connection) {
  if (!connection.GetConnected()) connection.Connect();
  TTDS7RecordSet rs;
  rs.Command().SetConnection(connection.MSInternalConnection());
  rs.SetSQL("SELECT name FROM sys.databases ORDER BY name");
  rs.OpenRecordSet();
  // The loop below walks items held in memory, so every row has to be fetched first.
  rs.FetchAll();
  std::vector<std::string> names;
  const TFieldDesc& name = rs.FieldByName("name");
  for (TRowItemHeader* item = rs.FirstItem(); item; item = item->Next)
    names.push_back(VarToStr(rs.GetFieldAsVariant(name, item->Record())));
  rs.CloseRecordSet();
  return names;
}

}  // namespace vorn
