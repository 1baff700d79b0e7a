#include "tds/request_params.h"

#include <memory>

#include "foundation/base/exception.h"
#include "tds/table_value.h"
#include "tds/tds_value_codec.h"

namespace vorn {

std::string TdsParamName(const TTDSParamRef& p, std::size_t index) {
  return p.name.empty() ? "@P" + std::to_string(index + 1) : "@" + p.name;
}

namespace {

// "schema.name" / "[schema].[name]" into its unquoted parts.
std::vector<std::string> SplitTypeName(const std::string& text) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[' || c == '"') {
      const char close = c == '[' ? ']' : '"';
      for (++i;; ++i) {
        if (i >= text.size()) throw ArgumentException("Unclosed quote in table type name " + text);
        if (text[i] == close) {
          if (i + 1 < text.size() && text[i + 1] == close) {
            parts.back() += close;
            ++i;
            continue;
          }
          break;
        }
        parts.back() += text[i];
      }
    } else if (c == '.') {
      parts.emplace_back();
    } else if (c != ' ') {
      parts.back() += c;
    }
  }
  if (parts.size() > 2 || parts.back().empty())
    throw ArgumentException("Table type name " + text + " must be \"name\" or \"schema.name\"");
  return parts;
}

std::string QuotePart(const std::string& part) {
  std::string out = "[";
  for (char c : part) {
    out += c;
    if (c == ']') out += ']';
  }
  return out + "]";
}

std::shared_ptr<const TTDSTableValue> TableOf(const TTDSParamRef& ref) {
  std::shared_ptr<const TTDSTableValue> table;
  if (!ref.value.IsClear())
    if (auto* object = ref.value.TryGet<TObjectRef>())
      table = std::dynamic_pointer_cast<const TTDSTableValue>(*object);
  if (!table) throw ArgumentException("A table-valued parameter needs a table value");
  return table;
}

// A decimal's bytes (sign, magnitude little-endian) with `digits` more
// digits of scale: 17 bytes.
void WidenDecimalScale(std::vector<std::uint8_t>& v, int digits) {
  if (digits <= 0 || v.empty()) return;
  unsigned __int128 magnitude = 0;
  for (std::size_t i = v.size() - 1; i >= 1; --i) magnitude = (magnitude << 8) | v[i];
  unsigned __int128 limit = 1;
  for (int i = 0; i < 38; ++i) limit *= 10;
  for (int i = 0; i < digits; ++i) {
    magnitude *= 10;
    if (magnitude >= limit) throw EConvertError("Decimal value does not fit the column's scale");
  }
  v.resize(17);
  for (std::size_t i = 1; i < 17; ++i) {
    v[i] = static_cast<std::uint8_t>(magnitude & 0xFF);
    magnitude >>= 8;
  }
}

}  // namespace

tds::RpcParam EncodeTableParameter(const TTDSParamRef& ref,
                                   const std::array<std::uint8_t, 5>& collation) {
  if (ref.output) throw ArgumentException("A table-valued parameter cannot be an output parameter");
  auto table = TableOf(ref);
  auto parts = SplitTypeName(table->TypeName);
  auto tvp = std::make_shared<tds::TvpValue>();
  tvp->typeName = parts.back();
  if (parts.size() == 2) tvp->schema = parts.front();
  if (table->Columns.empty()) throw ArgumentException("A table-valued parameter needs columns");
  std::vector<TTDSParamRef> templates;
  for (const TTDSTableColumn& c : table->Columns) {
    TTDSParamRef t;
    t.tdsType = c.tdsType;
    t.size = c.size;
    t.scale = c.scale;
    t.isMax = c.size < 0;
    templates.push_back(t);
    tds::RpcParam column = EncodeParamValue(t, collation);  // the TYPE_INFO of a NULL
    column.value.reset();
    if (column.type == tds::kTypeDecimalN || column.type == tds::kTypeNumericN) column.scale = 0;
    tvp->columns.push_back(column);
  }
  std::vector<std::vector<std::uint8_t>> decimalScales;  // per row, per column
  if (table->WriteRows) {
    table->WriteRows([&](const std::vector<Variant>& row) {
      if (row.size() != templates.size())
        throw ArgumentException("A row of table-valued parameter has " + std::to_string(row.size()) +
                                " values for " + std::to_string(templates.size()) + " columns");
      std::vector<std::optional<std::vector<std::uint8_t>>> cells;
      std::vector<std::uint8_t> scales(row.size(), 0);
      for (std::size_t i = 0; i < row.size(); ++i) {
        TTDSParamRef cell = templates[i];
        cell.value = row[i];
        NormalizeParamRef(cell);
        tds::RpcParam encoded = EncodeParamValue(cell, collation);
        tds::RpcParam& column = tvp->columns[i];
        if (encoded.maxLength > column.maxLength) column.maxLength = encoded.maxLength;
        if (column.type == tds::kTypeDecimalN || column.type == tds::kTypeNumericN) {
          scales[i] = encoded.scale;
          if (encoded.scale > column.scale) column.scale = encoded.scale;
        }
        cells.push_back(std::move(encoded.value));
      }
      tvp->rows.push_back(std::move(cells));
      decimalScales.push_back(std::move(scales));
    });
  }
  // Decimal cells take their column's scale.
  for (std::size_t r = 0; r < tvp->rows.size(); ++r)
    for (std::size_t i = 0; i < tvp->columns.size(); ++i) {
      const auto& column = tvp->columns[i];
      auto& cell = tvp->rows[r][i];
      if (cell && (column.type == tds::kTypeDecimalN || column.type == tds::kTypeNumericN))
        WidenDecimalScale(*cell, column.scale - decimalScales[r][i]);
    }
  tds::RpcParam p;
  p.type = tds::kTypeTvp;
  p.tvp = std::move(tvp);
  return p;
}

std::string TdsParamTypeName(const TTDSParamRef& p) {
  if (p.tdsType == tds::kTypeTvp) {
    // The table type's name, each part quoted: the text is never SQL of its own.
    std::string name;
    for (const auto& part : SplitTypeName(TableOf(p)->TypeName))
      name += (name.empty() ? "" : ".") + QuotePart(part);
    return name + " READONLY";
  }
  auto sized = [&](const char* base, int limit) {
    if (p.isMax) return std::string(base) + "(max)";
    return std::string(base) + "(" + std::to_string(limit) + ")";
  };
  switch (p.tdsType) {
    case tds::kTypeIntN:
      switch (p.size) {
        case 1: return "tinyint";
        case 2: return "smallint";
        case 8: return "bigint";
        default: return "int";
      }
    case tds::kTypeBitN: return "bit";
    case tds::kTypeFltN: return p.size == 4 ? "real" : "float";
    case tds::kTypeMoneyN: return p.size == 4 ? "smallmoney" : "money";
    case tds::kTypeDateTimN: return p.size == 4 ? "smalldatetime" : "datetime";
    case tds::kTypeDecimalN:
    case tds::kTypeNumericN:
      return "decimal(" + std::to_string(p.precision ? p.precision : 38) + "," +
             std::to_string(p.scale) + ")";
    case tds::kTypeDateN: return "date";
    case tds::kTypeTimeN: return "time(" + std::to_string(p.scale) + ")";
    case tds::kTypeDateTime2N: return "datetime2(" + std::to_string(p.scale) + ")";
    case tds::kTypeDateTimeOffsetN: return "datetimeoffset(" + std::to_string(p.scale) + ")";
    case tds::kTypeGuid: return "uniqueidentifier";
    case tds::kTypeBigVarChar: return sized("varchar", 8000);
    case tds::kTypeBigVarBinary: return sized("varbinary", 8000);
    case tds::kTypeText: return "text";
    case tds::kTypeNText: return "ntext";
    case tds::kTypeImage: return "image";
    case tds::kTypeSsVariant: return "sql_variant";
    default: return sized("nvarchar", 4000);
  }
}

std::string BuildParamDeclaration(const std::vector<TTDSParamRef>& params) {
  std::string out;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i) out += ",";
    out += TdsParamName(params[i], i) + " " + TdsParamTypeName(params[i]);
    if (params[i].output) out += " OUTPUT";
  }
  return out;
}

}  // namespace vorn
