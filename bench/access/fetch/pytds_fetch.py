#!/usr/bin/env python3
"""The same fetch through python-tds, for reference: every row is read into
Python values. Usage: pytds_fetch.py HOST PORT USER PASSWORD [QUERY]"""
import sys
import time

import pytds


def main():
    host, port, user, password = sys.argv[1:5]
    query = sys.argv[5] if len(sys.argv) > 5 else "SELECT * FROM mixed"
    with pytds.connect(server=host, port=int(port), user=user, password=password,
                       autocommit=True) as conn:
        cpu0 = time.process_time()
        wall0 = time.monotonic()
        rows = 0
        with conn.cursor() as cur:
            cur.execute(query)
            for _ in cur:
                rows += 1
        cpu = time.process_time() - cpu0
        wall = time.monotonic() - wall0
    print(f"python-tds rows={rows} cpu={cpu:.3f} s wall={wall:.3f} s")


if __name__ == "__main__":
    main()
