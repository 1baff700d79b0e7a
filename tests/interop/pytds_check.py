"""python-tds against the loopback server (scripted engine): every column
type of the 'types' result must decode to the exact value, the NULL row to
None, and a query time-out must cancel a running WAITFOR.

usage: pytds_check.py PORT TLS(none|full|login) NEW_DATES(0|1)
"""
import datetime as dt
import decimal
import sys
import time
import uuid

import pytds

port, tls, new_dates = int(sys.argv[1]), sys.argv[2], sys.argv[3] == "1"
kw = dict(server="127.0.0.1", port=port, user="tester", password="Secret1!", autocommit=True)
if tls != "none":
    kw.update(cafile=sys.argv[4] if len(sys.argv) > 4 else None, validate_host=False, enc_login_only=(tls == "login"))

expected = {
    "c_bit": True, "c_tinyint": 255, "c_smallint": -32768, "c_int": -2147483648,
    "c_bigint": 9223372036854775807, "c_real": 1.5, "c_float": -2.25,
    "c_decimal": decimal.Decimal("-123456789012345678912345678901234.5678"),
    "c_numeric": decimal.Decimal("123.45"), "c_money": decimal.Decimal("922337203685477.5807"),
    "c_smallmoney": decimal.Decimal("-214748.3648"), "c_char": "ab   ", "c_varchar": "h\u00e9llo",
    "c_nchar": "\u0436  ", "c_nvarchar": "\u65e5\u672c\u8a9e", "c_text": "long text", "c_ntext": "ntext \u00fc",
    "c_binary": b"\x01\x02\x00\x00", "c_varbinary": b"\xde\xad\xbe\xef", "c_image": b"\x00\xff",
    "c_datetime": dt.datetime(2000, 1, 1, 12, 34, 56, 790000),
    "c_smalldatetime": dt.datetime(2000, 1, 1, 10, 30),
    "c_guid": uuid.UUID("00112233-4455-6677-8899-aabbccddeeff"), "c_xml": "<a>1</a>", "c_variant": 42,
    "c_rowversion": b"\x00\x00\x00\x00\x00\x00\x07\xd1", "c_vcmax": "x" * 10000,
    "c_nvcmax": "y" * 3000 + "\u20ac", "c_vbmax": b"Z" * 9000,
}
if new_dates:
    expected.update({
        "c_date": dt.date(2024, 2, 29), "c_time": dt.time(23, 59, 59, 999999),
        "c_datetime2": dt.datetime(2000, 1, 1, 0, 0, 0, 123000),
        "c_dto": dt.datetime(2000, 1, 1, 5, 30, tzinfo=dt.timezone(dt.timedelta(minutes=330))),
    })
else:  # sent as nvarchar below TDS 7.3, as SQL Server does for old clients
    expected.update({
        "c_date": "2024-02-29", "c_time": "23:59:59.9999999", "c_datetime2": "2000-01-01 00:00:00.123",
        "c_dto": "2000-01-01 05:30:00.0000000 +05:30",
    })

failures = []
with pytds.connect(**kw) as conn:
    cur = conn.cursor()
    cur.execute("types")
    names = [d[0] for d in cur.description]
    rows = cur.fetchall()
    if len(rows) != 2:
        failures.append("expected 2 rows, got %d" % len(rows))
    for name, value in zip(names, rows[0]):
        want = expected.get(name)
        same = value == want and type(value) == type(want)
        if name == "c_dto" and new_dates:
            same = value == want and value.utcoffset() == want.utcoffset()
        if not same:
            failures.append("%s: got %r, want %r" % (name, value if len(repr(value)) < 200 else repr(value)[:200], want))
    for name, value in zip(names, rows[1]):
        if name != "c_rowversion" and value is not None:
            failures.append("%s: NULL row gave %r" % (name, value))
    cur.execute("stream 5000")
    if len(cur.fetchall()) != 5000:
        failures.append("stream 5000 returned the wrong row count")
    try:
        cur.execute("error")
        failures.append("error batch did not raise")
    except pytds.ProgrammingError as e:
        if e.number != 208:
            failures.append("error number %r" % e.number)
    except pytds.Error as e:
        if getattr(e, "number", None) != 208:
            failures.append("error: %r" % e)

# A query time-out sends an attention while WAITFOR runs.
with pytds.connect(timeout=1, **kw) as conn:
    cur = conn.cursor()
    started = time.monotonic()
    try:
        cur.execute("waitfor")
        failures.append("waitfor finished without a time-out")
    except pytds.TimeoutError:
        pass
    if time.monotonic() - started > 10:
        failures.append("time-out took %.1fs" % (time.monotonic() - started))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
