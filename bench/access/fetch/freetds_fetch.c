/* The same fetch through FreeTDS db-lib, for comparison: every row is read
 * and every column's bytes are copied into a buffer of its own.
 * Usage: freetds_fetch HOST PORT USER PASSWORD [QUERY]
 * (the port goes through TDSPORT; TDSVER picks the protocol version). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <sybdb.h>
#include <sybfront.h>

static void cpu_times(double* user, double* sys) {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  *user = (double)u.ru_utime.tv_sec + (double)u.ru_utime.tv_usec / 1e6;
  *sys = (double)u.ru_stime.tv_sec + (double)u.ru_stime.tv_usec / 1e6;
}

static int err_handler(DBPROCESS* dbproc, int severity, int dberr, int oserr, char* dberrstr,
                       char* oserrstr) {
  (void)dbproc; (void)severity; (void)dberr; (void)oserr; (void)oserrstr;
  fprintf(stderr, "db-lib: %s\n", dberrstr ? dberrstr : "?");
  return INT_CANCEL;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s HOST PORT USER PASSWORD [QUERY]\n", argv[0]);
    return 2;
  }
  const char* query = argc > 5 ? argv[5] : "SELECT * FROM mixed";
  setenv("TDSPORT", argv[2], 1);
  if (!getenv("TDSVER")) setenv("TDSVER", "7.4", 1);
  if (dbinit() == FAIL) return 1;
  dberrhandle(err_handler);
  LOGINREC* login = dblogin();
  DBSETLUSER(login, argv[3]);
  DBSETLPWD(login, argv[4]);
  DBSETLAPP(login, "freetds_fetch");
  double user0, sys0, user1, sys1;
  struct timespec w0, w1;
  clock_gettime(CLOCK_MONOTONIC, &w0);
  DBPROCESS* db = dbopen(login, argv[1]);
  if (!db) return 1;
  cpu_times(&user0, &sys0);
  clock_gettime(CLOCK_MONOTONIC, &w0);
  dbcmd(db, query);
  if (dbsqlexec(db) == FAIL) return 1;
  long rows = 0;
  unsigned long checksum = 0;
  static BYTE buffers[64][8192];
  while (dbresults(db) != NO_MORE_RESULTS) {
    int cols = dbnumcols(db);
    if (cols > 64) cols = 64;
    while (dbnextrow(db) != NO_MORE_ROWS) {
      for (int c = 1; c <= cols; ++c) {
        DBINT len = dbdatlen(db, c);
        BYTE* data = dbdata(db, c);
        if (data && len > 0) {
          if (len > 8192) len = 8192;
          memcpy(buffers[c - 1], data, (size_t)len);
          checksum += buffers[c - 1][0];
        }
      }
      ++rows;
    }
  }
  cpu_times(&user1, &sys1);
  clock_gettime(CLOCK_MONOTONIC, &w1);
  double wall = (double)(w1.tv_sec - w0.tv_sec) + (double)(w1.tv_nsec - w0.tv_nsec) / 1e9;
  printf("freetds   rows=%ld cpu=%.3f s wall=%.3f s (user %.3f sys %.3f; checksum %lu)\n", rows,
         (user1 - user0) + (sys1 - sys0), wall, user1 - user0, sys1 - sys0, checksum);
  dbclose(db);
  dbexit();
  return 0;
}
