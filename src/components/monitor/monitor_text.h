#pragma once
// The texts the SQL monitor shows: object numbers and names, the identity
// appended with moHandled, parameter lines and the report text of each event.
// Pure functions of a report; any thread.

#include <cstdint>
#include <string>

#include "platform/sql_monitor_hook.h"

namespace vorn {

// The 32-bit number of an object: for a named component the content hash of
// its address (low 32 bits, eight upper-case hexadecimal digits) followed by
// its name; otherwise the low 32 bits of its address.
std::uint32_t MonitorObjectId(const TObject* object);
// The component's name; for an unnamed object its class name + " ($" + number + ")".
std::string MonitorDisplayName(const TObject* object);
std::string MonitorClassName(const TObject* object);
// Eight upper-case hexadecimal digits.
std::string Hex8(std::uint32_t value);

// " [name$number] ", with "; connection$number" for a data set or statement
// component, inside the brackets.
std::string MonitorIdentity(const TMonitorReport& report);

// The texts of one parameter, as the monitor shows and sends them.
std::string ParamTypeText(const TMonitorParam& param);
std::string ParamDirectionText(TMonitorParamDirection direction);
std::string ParamValueText(const TMonitorParam& param);
// One line per parameter, ":" + name + "(" + type,direction + ")" + "=" value,
// each ended by " " CR LF, the whole trimmed at its end.
std::string MonitorParamText(const std::vector<TMonitorParam>* params);

// The report text of the event (the table of hooks); `withOperation` false
// leaves out an execute's " [operation]".
std::string MonitorReportText(const TMonitorReport& report, const std::string& identity,
                              bool withOperation = true);

}  // namespace vorn
