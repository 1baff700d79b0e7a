#pragma once
// The data set XML file: every row of a TMemDataSet in the persisted rowset
// layout (XML-Data schema, single-quoted attributes, UTF-8 without a byte
// order mark). TVirtualTable reads the same layout back.
//
// Column names: a field name made of letters, digits and underscores (no
// digit first) is the attribute name; any other gets c1, c2, ... with the
// field's own name in rs:name. A generated name never repeats the name of
// another column (compared ignoring case): the counter skips taken names.
// String values are escaped for & ' " < > and line breaks (CR and LF as
// character references, so other readers keep multi-line text).
//
// Thread: the data set's owner thread. Errors: EDatabaseError "Data type is
// not supported" for a column the layout has no type for; stream errors as
// raised by the stream. The data set's active state, position and controls
// are restored in every case.

#include <string>
#include <vector>

namespace vorn {

class TMemDataSet;
class TStream;
class TField;
class TFieldDesc;

// The attribute names the rowset file uses for `fields` (in order); `generated`
// is set for names that replace the field's own name.
std::vector<std::string> XmlColumnNames(const std::vector<const TField*>& fields, std::vector<bool>& generated);

void SaveDataSetToXML(TMemDataSet& dataSet, TStream& stream);
// Creates the file, replacing any existing one.
void SaveDataSetToXMLFile(TMemDataSet& dataSet, const std::string& fileName);

}  // namespace vorn
