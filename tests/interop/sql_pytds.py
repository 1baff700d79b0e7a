"""python-tds against vornserver on its real engine: a table of every type is
created, filled and read back exactly; errors keep their numbers; transactions
through TM requests (autocommit off) commit and roll back.

usage: sql_pytds.py PORT USER PASSWORD TLS(none|full|login) NEW_DATES(0|1) CAFILE
"""
import os
import sys

import pytds

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sql_common as common

port, user, password, tls, new_dates, cafile = sys.argv[1:7]
kw = dict(server="127.0.0.1", port=int(port), user=user, password=password)
if tls != "none":
    kw.update(cafile=cafile, validate_host=False, enc_login_only=(tls == "login"))
table = "py_%s_%d" % (tls, os.getpid())
expected = dict(common.EXPECTED)
expected.update(common.NEW_DATES if new_dates == "1" else common.OLD_DATES)
failures = []

with pytds.connect(autocommit=True, **kw) as conn:
    cur = conn.cursor()
    cur.execute(common.create_sql(table))
    cur.execute(common.insert_sql(table))
    cur.execute("INSERT INTO %s (id) VALUES (2)" % table)
    cur.execute("SELECT * FROM %s ORDER BY id" % table)
    names = [d[0] for d in cur.description]
    rows = cur.fetchall()
    if len(rows) != 2:
        failures.append("rows: %d" % len(rows))
    for name, value in zip(names[1:], rows[0][1:]):
        want = expected[name]
        same = value == want and type(value) == type(want)
        if name == "c_dto" and new_dates == "1":
            same = same and value.utcoffset() == want.utcoffset()
        if not same:
            failures.append("%s: got %r, want %r" % (name, repr(value)[:120], repr(want)[:120]))
    for name, value in zip(names[1:], rows[1][1:]):
        if value is not None:
            failures.append("%s: NULL came back as %r" % (name, value))
    for sql, number in (("SELECT * FROM no_such_table", 208),
                        ("INSERT INTO %s (id) VALUES (1)" % table, 2627),
                        ("SELEC 1", 102)):
        try:
            cur.execute(sql)
            failures.append("%r did not fail" % sql)
        except pytds.Error as e:
            if getattr(e, "number", None) != number:
                failures.append("%r: error %r, want %d" % (sql, getattr(e, "number", e), number))

# autocommit off: python-tds opens transactions with TM requests
with pytds.connect(autocommit=False, **kw) as conn:
    cur = conn.cursor()
    cur.execute("INSERT INTO %s (id) VALUES (3)" % table)
    conn.rollback()
    cur.execute("SELECT COUNT(*) FROM %s" % table)
    if cur.fetchone()[0] != 2:
        failures.append("rollback kept the row")
    cur.execute("INSERT INTO %s (id) VALUES (4)" % table)
    conn.commit()
with pytds.connect(autocommit=True, **kw) as conn:
    cur = conn.cursor()
    cur.execute("SELECT COUNT(*) FROM %s" % table)
    if cur.fetchone()[0] != 3:
        failures.append("commit lost the row")
    cur.execute("DROP TABLE %s" % table)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
