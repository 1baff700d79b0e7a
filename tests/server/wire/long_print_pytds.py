"""python-tds reads a PRINT of 40,000 characters: one message of 4,000, and the
session goes on. usage: long_print_pytds.py PORT USER PASSWORD"""
import sys

import pytds

port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
with pytds.connect(server="127.0.0.1", port=port, user=user, password=password, autocommit=True) as conn:
    cur = conn.cursor()
    cur.execute("PRINT REPLICATE(CONVERT(nvarchar(max), N'x'), 40000)")
    texts = [ex.text for _, ex in cur.messages if getattr(ex, "text", None)]
    if texts != ["x" * 4000]:
        sys.exit("unexpected messages: %r" % [(len(t), t[:20]) for t in texts])
    cur.execute("SELECT 7")
    if cur.fetchall() != [(7,)]:
        sys.exit("the session did not go on")
print("ok")
