"""The table of every type that the interop checks create, fill and read back
through the real engine, with the values each client must see."""
import datetime as dt
import decimal
import uuid

COLUMNS = [
    ("c_bit", "bit", "1"),
    ("c_tinyint", "tinyint", "255"),
    ("c_smallint", "smallint", "-32768"),
    ("c_int", "int", "-2147483648"),
    ("c_bigint", "bigint", "9223372036854775807"),
    ("c_real", "real", "1.5"),
    ("c_float", "float", "-2.25"),
    ("c_decimal", "decimal(18,4)", "-12345678901234.5678"),
    ("c_numeric", "numeric(38,10)", "1234567890123456789012345678.0123456789"),
    ("c_money", "money", "922337203685477.5807"),
    ("c_smallmoney", "smallmoney", "-214748.3648"),
    ("c_char", "char(5)", "'ab'"),
    ("c_varchar", "varchar(40)", "'h\u00e9llo'"),
    ("c_nchar", "nchar(3)", "N'\u0436'"),
    ("c_nvarchar", "nvarchar(40)", "N'\u65e5\u672c\u8a9e'"),
    ("c_text", "text", "'long text'"),
    ("c_ntext", "ntext", "N'ntext \u00fc'"),
    ("c_binary", "binary(4)", "0x0102"),
    ("c_varbinary", "varbinary(10)", "0xDEADBEEF"),
    ("c_image", "image", "0x00FF"),
    ("c_date", "date", "'2024-02-29'"),
    ("c_time", "time(7)", "'23:59:59.9999999'"),
    ("c_datetime", "datetime", "'2000-01-01T12:34:56.789'"),
    ("c_datetime2", "datetime2(3)", "'2000-01-01T00:00:00.123'"),
    ("c_smalldatetime", "smalldatetime", "'2000-01-01T10:30:00'"),
    ("c_dto", "datetimeoffset(7)", "'2000-01-01T05:30:00+05:30'"),
    ("c_guid", "uniqueidentifier", "'00112233-4455-6677-8899-AABBCCDDEEFF'"),
    ("c_xml", "xml", "'<a>1</a>'"),
    ("c_vcmax", "varchar(max)", "'" + "x" * 10000 + "'"),
    ("c_nvcmax", "nvarchar(max)", "N'" + "y" * 3000 + "\u20ac'"),
    ("c_vbmax", "varbinary(max)", "0x" + "5A" * 9000),
]

EXPECTED = {
    "c_bit": True, "c_tinyint": 255, "c_smallint": -32768, "c_int": -2147483648,
    "c_bigint": 9223372036854775807, "c_real": 1.5, "c_float": -2.25,
    "c_decimal": decimal.Decimal("-12345678901234.5678"),
    "c_numeric": decimal.Decimal("1234567890123456789012345678.0123456789"),
    "c_money": decimal.Decimal("922337203685477.5807"), "c_smallmoney": decimal.Decimal("-214748.3648"),
    "c_char": "ab   ", "c_varchar": "h\u00e9llo", "c_nchar": "\u0436  ", "c_nvarchar": "\u65e5\u672c\u8a9e",
    "c_text": "long text", "c_ntext": "ntext \u00fc", "c_binary": b"\x01\x02\x00\x00",
    "c_varbinary": b"\xde\xad\xbe\xef", "c_image": b"\x00\xff",
    "c_datetime": dt.datetime(2000, 1, 1, 12, 34, 56, 790000),
    "c_smalldatetime": dt.datetime(2000, 1, 1, 10, 30),
    "c_guid": uuid.UUID("00112233-4455-6677-8899-aabbccddeeff"), "c_xml": "<a>1</a>",
    "c_vcmax": "x" * 10000, "c_nvcmax": "y" * 3000 + "\u20ac", "c_vbmax": b"Z" * 9000,
}
NEW_DATES = {
    "c_date": dt.date(2024, 2, 29), "c_time": dt.time(23, 59, 59, 999999),
    "c_datetime2": dt.datetime(2000, 1, 1, 0, 0, 0, 123000),
    "c_dto": dt.datetime(2000, 1, 1, 5, 30, tzinfo=dt.timezone(dt.timedelta(minutes=330))),
}
OLD_DATES = {  # below TDS 7.3 these travel as nvarchar
    "c_date": "2024-02-29", "c_time": "23:59:59.9999999", "c_datetime2": "2000-01-01 00:00:00.123",
    "c_dto": "2000-01-01 05:30:00.0000000 +05:30",
}


def create_sql(table):
    cols = ", ".join("%s %s NULL" % (n, t) for n, t, _ in COLUMNS)
    return "CREATE TABLE %s (id int NOT NULL PRIMARY KEY, %s)" % (table, cols)


def insert_sql(table):
    return "INSERT INTO %s (id, %s) VALUES (1, %s)" % (
        table, ", ".join(n for n, _, _ in COLUMNS), ", ".join(v for _, _, v in COLUMNS))
