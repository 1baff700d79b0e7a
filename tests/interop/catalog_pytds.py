"""python-tds asking vornserver's catalog the way database tools do: the ODBC
catalog procedures by remote call (callproc) and by EXEC text answer with
SQL Server's column names, in order, and the rows of a small schema.

usage: catalog_pytds.py PORT USER PASSWORD
"""
import os
import sys

import pytds

port, user, password = sys.argv[1:4]
failures = []


def check(what, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (what, got, want))


COLUMNS = {
    "sp_tables": ["TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "TABLE_TYPE", "REMARKS"],
    "sp_columns": ["TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME",
                   "PRECISION", "LENGTH", "SCALE", "RADIX", "NULLABLE", "REMARKS", "COLUMN_DEF", "SQL_DATA_TYPE",
                   "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE", "SS_DATA_TYPE"],
    "sp_pkeys": ["TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME", "KEY_SEQ", "PK_NAME"],
    "sp_fkeys": ["PKTABLE_QUALIFIER", "PKTABLE_OWNER", "PKTABLE_NAME", "PKCOLUMN_NAME", "FKTABLE_QUALIFIER",
                 "FKTABLE_OWNER", "FKTABLE_NAME", "FKCOLUMN_NAME", "KEY_SEQ", "UPDATE_RULE", "DELETE_RULE", "FK_NAME",
                 "PK_NAME", "DEFERRABILITY"],
    "sp_helptext": ["Text"],
    "sp_databases": ["DATABASE_NAME", "DATABASE_SIZE", "REMARKS"],
}

suffix = os.getpid()
dept, emp, proc = "cat_dept_%d" % suffix, "cat_emp_%d" % suffix, "cat_proc_%d" % suffix
with pytds.connect(server="127.0.0.1", port=int(port), user=user, password=password, autocommit=True) as conn:
    cur = conn.cursor()
    cur.execute("CREATE TABLE %s (deptno int PRIMARY KEY, dname varchar(14))" % dept)
    cur.execute("CREATE TABLE %s (empno int IDENTITY PRIMARY KEY, ename varchar(10) DEFAULT NULL, "
                "deptno int REFERENCES %s(deptno))" % (emp, dept))
    cur.execute("CREATE PROCEDURE %s (@n int) AS SELECT @n" % proc)

    def rows(name, params, by_rpc):
        if by_rpc:
            cur.callproc(name, params)
        else:
            cur.execute("EXEC %s %s" % (name, ", ".join("%s" for _ in params)), tuple(params))
        check(name + " columns", [d[0] for d in cur.description], COLUMNS[name])
        out = cur.fetchall()
        while cur.nextset():
            pass
        return out

    for by_rpc in (True, False):
        how = " (rpc)" if by_rpc else " (exec)"
        got = rows("sp_tables", [emp], by_rpc)
        check("sp_tables" + how, [(r[2], r[3]) for r in got], [(emp, "TABLE")])
        got = rows("sp_columns", [emp], by_rpc)
        check("sp_columns" + how, [(r[3], r[5], r[7], r[10]) for r in got],
              [("empno", "int identity", 4, 0), ("ename", "varchar", 10, 1), ("deptno", "int", 4, 1)])
        check("sp_columns default" + how, got[1][12], "(NULL)")
        got = rows("sp_pkeys", [emp], by_rpc)
        check("sp_pkeys" + how, [(r[3], r[4]) for r in got], [("empno", 1)])
        got = rows("sp_fkeys", [dept], by_rpc)
        check("sp_fkeys" + how, [(r[2], r[3], r[6], r[7]) for r in got], [(dept, "deptno", emp, "deptno")])
        got = rows("sp_helptext", [proc], by_rpc)
        check("sp_helptext" + how, "".join(r[0] for r in got), "CREATE PROCEDURE %s (@n int) AS SELECT @n" % proc)
        got = rows("sp_databases", [], by_rpc)
        check("sp_databases" + how, any(r[0] == "master" for r in got), True)

    cur.execute("DROP PROCEDURE %s" % proc)
    cur.execute("DROP TABLE %s" % emp)
    cur.execute("DROP TABLE %s" % dept)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
