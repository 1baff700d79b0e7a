"""python-tds against vornserver's real engine: large and legacy values read
back exactly (PLP in many chunks across small packets, text/ntext/image with
text pointers, READTEXT/WRITETEXT/UPDATETEXT, xml), rowversion and @@DBTS,
datetimeoffset at every scale, and rows with NULLs whatever the server's
NBCROW policy.

usage: values_pytds.py PORT USER PASSWORD
"""
import datetime as dt
import os
import sys

import pytds

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import values_common as common

port, user, password = sys.argv[1:4]
failures = []


def check(name, got, want):
    if got != want or type(got) != type(want):
        failures.append("%s: got %r, want %r" % (name, repr(got)[:100], repr(want)[:100]))


with pytds.connect(server="127.0.0.1", port=int(port), user=user, password=password, autocommit=True) as conn:
    cur = conn.cursor()
    table = "lv_py_%d" % os.getpid()
    cur.execute(common.create_sql(table))
    cur.execute(common.insert_sql(table))
    cur.execute("INSERT INTO %s (id) VALUES (2)" % table)

    cur.execute("SELECT * FROM %s ORDER BY id" % table)
    names = [d[0] for d in cur.description]
    rows = cur.fetchall()
    check("rows", len(rows), 2)
    got = dict(zip(names, rows[0]))
    for name, want in common.EXPECTED.items():
        check(name, got[name], want)
    for scale in range(8):
        want = dt.datetime(2024, 5, 1, 12, 34, 56, common.DTO_MICROSECONDS[scale],
                           tzinfo=dt.timezone(dt.timedelta(hours=5, minutes=45)))
        value = got["dto%d" % scale]
        check("dto%d" % scale, value, want)
        if value is not None and value.utcoffset() != want.utcoffset():
            failures.append("dto%d: offset %r" % (scale, value.utcoffset()))
    rv1 = got["rv"]
    if not isinstance(rv1, bytes) or len(rv1) != 8:
        failures.append("rowversion: %r" % (rv1,))
    for name, value in zip(names, rows[1]):
        if name not in ("id", "rv") and value is not None:
            failures.append("%s: NULL came back as %r" % (name, repr(value)[:60]))

    # @@DBTS is the last row version handed out; an update hands out the next.
    cur.execute("SELECT @@DBTS")
    dbts1 = cur.fetchone()[0]
    cur.execute("UPDATE %s SET n = 5 WHERE id = 1" % table)
    cur.execute("SELECT rv, @@DBTS FROM %s WHERE id = 1" % table)
    rv2, dbts2 = cur.fetchone()
    if not (rv2 > rv1 and dbts2 > dbts1 and rv2 == dbts2):
        failures.append("row versions: rv %s -> %s, @@DBTS %s -> %s" % (rv1.hex(), rv2.hex(), dbts1.hex(), dbts2.hex()))
    # Through the text pointers: WRITETEXT and UPDATETEXT change the values in place,
    # READTEXT answers one column that spans packets.
    big = "pointer " * 300
    cur.execute("DECLARE @p varbinary(16), @q varbinary(16) "
                "SELECT @p = TEXTPTR(t), @q = TEXTPTR(nt) FROM %s WHERE id = 1 "
                "WRITETEXT %s.t @p '%s' "
                "UPDATETEXT %s.nt @q 0 NULL N'\u00e9t\u00e9' "
                "READTEXT %s.t @p 1000 800" % (table, table, big, table, table))
    while cur.description is None and cur.nextset():
        pass
    check("readtext", cur.fetchone()[0], big[1000:1800])
    cur.execute("SELECT t, nt FROM %s WHERE id = 1" % table)
    check("text statements", tuple(cur.fetchone()), (big, "\u00e9t\u00e9"))
    cur.execute("DROP TABLE %s" % table)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
