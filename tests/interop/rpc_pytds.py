"""python-tds calling vornserver through RPC: parameterised statements (it
sends them as sp_executesql) with values of many types and NULLs round-trip
exactly, the affected-row count comes back, and callproc gets output
parameters and the return status of a stored procedure.

usage: rpc_pytds.py PORT USER PASSWORD
"""
import datetime as dt
import decimal
import os
import sys
import uuid

import pytds

port, user, password = sys.argv[1:4]
failures = []


def check(what, got, want):
    if got != want or type(got) != type(want):
        failures.append("%s: got %r, want %r" % (what, got, want))


suffix = os.getpid()
table, proc = "rpc_py_%d" % suffix, "rpc_py_proc_%d" % suffix
with pytds.connect(server="127.0.0.1", port=int(port), user=user, password=password, autocommit=True) as conn:
    cur = conn.cursor()
    cur.execute("CREATE TABLE %s (id int PRIMARY KEY, b bigint, d decimal(12,3), s nvarchar(20), v varbinary(10),"
                " t datetime, f bit, g uniqueidentifier)" % table)
    values = (1, 9007199254740993, decimal.Decimal("-123456789.125"), "h\u00e9llo \u65e5\u672c", pytds.Binary(b"\x00\xff\x10"),
              dt.datetime(2001, 2, 3, 4, 5, 6), True, uuid.UUID("00112233-4455-6677-8899-aabbccddeeff"))
    cur.execute("INSERT INTO %s VALUES (%%s, %%s, %%s, %%s, %%s, %%s, %%s, %%s)" % table, values)
    check("insert rowcount", cur.rowcount, 1)
    cur.execute("INSERT INTO %s VALUES (%%s, %%s, %%s, %%s, %%s, %%s, %%s, %%s)" % table, (2,) + (None,) * 7)
    cur.execute("SELECT * FROM %s WHERE id = %%(id)s" % table, {"id": 1})
    row = cur.fetchone()
    for name, got, want in zip(("id", "b", "d", "s", "v", "t", "f", "g"), row, values):
        check(name, got, bytes(want) if name == "v" else want)
    cur.execute("SELECT s, v FROM %s WHERE id = %%s" % table, (2,))
    check("nulls", tuple(cur.fetchone()), (None, None))
    cur.execute("UPDATE %s SET s = %%s WHERE id >= %%s" % table, ("x", 1))
    check("update rowcount", cur.rowcount, 2)

    # (get_proc_outputs of python-tds indexes its result by the parameter's
    # position, so the output parameters come first.)
    cur.execute("CREATE PROCEDURE %s @twice int OUTPUT, @greeting nvarchar(40) OUTPUT, @a int, @name nvarchar(20),"
                " @extra int = 5 AS BEGIN SELECT @a AS a; SET @twice = @a * 2 + @extra - 5;"
                " SET @greeting = N'hi ' + @name; RETURN @a + 100 END" % proc)
    cur.callproc(proc, (pytds.output(param_type=int), pytds.output(param_type=str), 21, "ann"))
    check("result set", cur.fetchall(), [(21,)])
    outputs = cur.get_proc_outputs()
    check("twice", outputs[0], 42)
    check("greeting", outputs[1], "hi ann")
    check("return status", cur.get_proc_return_status(), 121)

    # Without result sets callproc returns the output values in place.
    cur.execute("CREATE PROCEDURE %s_b @x int, @y int OUTPUT AS SET @y = @x + 1" % proc)
    check("callproc outputs", cur.callproc(proc + "_b", (41, pytds.output(param_type=int))), [41, 42])
    check("return status 0", cur.get_proc_return_status(), 0)

    # The error of a missing parameter reaches the caller with its number.
    try:
        cur.callproc(proc, (pytds.output(param_type=int),))
        failures.append("missing parameter: no error")
    except pytds.ProgrammingError as e:
        check("missing parameter", e.number, 201)
    except pytds.Error as e:
        check("missing parameter", getattr(e, "number", None), 201)
    cur.execute("SELECT 1")
    check("usable after error", cur.fetchall(), [(1,)])
    cur.execute("DROP PROCEDURE %s, %s_b; DROP TABLE %s" % (proc, proc, table))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
