"""The table of large and legacy values that values_pytds.py creates and reads
back."""
import uuid

VC = "".join(chr(ord("a") + i % 26) for i in range(20000))  # 20000 bytes: many PLP chunks
NV = "\u0436\u20ac" * 4500 + "end"  # non-ASCII, 18006 bytes as UTF-16
VB = bytes(i % 251 for i in range(12001))
XML = "<r>" + "z" * 5000 + "</r>"
TEXT = "text value " * 1000
NTEXT = "\u00fcber " * 1000
IMAGE = bytes(range(256)) * 40

COLUMNS = [
    ("vc", "varchar(max)", "'%s'" % VC),
    ("nv", "nvarchar(max)", "N'%s'" % NV),
    ("vb", "varbinary(max)", "0x" + VB.hex()),
    ("x", "xml", "'%s'" % XML),
    ("t", "text", "'%s'" % TEXT),
    ("nt", "ntext", "N'%s'" % NTEXT),
    ("im", "image", "0x" + IMAGE.hex()),
    ("g", "uniqueidentifier", "'6F9619FF-8B86-D011-B42D-00C04FD430C8'"),
    ("n", "int", "NULL"),
] + [("dto%d" % s, "datetimeoffset(%d)" % s, "'2024-05-01 12:34:56.1234560 +05:45'") for s in range(8)]

# The fraction .123456 rounded to each scale, in microseconds.
DTO_MICROSECONDS = [0, 100000, 120000, 123000, 123500, 123460, 123456, 123456]

EXPECTED = {
    "vc": VC, "nv": NV, "vb": VB, "x": XML, "t": TEXT, "nt": NTEXT, "im": IMAGE, "n": None,
    "g": uuid.UUID("6F9619FF-8B86-D011-B42D-00C04FD430C8"),
}


def create_sql(table):
    cols = ", ".join("%s %s NULL" % (n, t) for n, t, _ in COLUMNS)
    return "CREATE TABLE %s (id int NOT NULL PRIMARY KEY, rv rowversion, %s)" % (table, cols)


def insert_sql(table):
    return "INSERT INTO %s (id, %s) VALUES (1, %s)" % (
        table, ", ".join(n for n, _, _ in COLUMNS), ", ".join(v for _, _, v in COLUMNS))
