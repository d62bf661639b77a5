#pragma once
// A PostgreSQL server for the tests, from Debian's package (/usr/lib/postgresql/*/bin): a
// cluster made with initdb in a folder under /tmp, listening only on a Unix socket in that
// folder, with one user `arena` that needs no password there.
//
// Under CTest one cluster serves the whole run: the fixture tests arena_postgres_start and
// arena_postgres_stop (the program arena_test_postgres) start and stop it, and tell the
// tests where it is through the file CORVANA_TEST_POSTGRES_FILE names. A test program run by
// hand starts its own, stopped when the program ends (or dies). Either way a test that cannot
// have its database fails and says why.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace arena_test {

// A running cluster in `dir` (its socket folder; the data is in dir/data).
struct PostgresCluster {
  std::filesystem::path dir;
  pid_t pid = -1;  // the postmaster
};

// Makes and starts a cluster in a new folder under /tmp. With `tied`, the server ends when the
// calling thread does (the test program), else it runs on until stop_cluster. Throws
// std::runtime_error with the reason (and the server's log) when it cannot.
PostgresCluster start_cluster(bool tied);
// Stops the cluster in `dir` and removes the folder.
void stop_cluster(const std::filesystem::path& dir);

// The connection string of the cluster in `dir`, for database `name`.
std::string cluster_conninfo(const std::filesystem::path& dir, const std::string& name);

// A new, empty database on the test run's cluster (started first when this program must
// start its own), as a connection string. Throws with the reason when there is none.
std::string fresh_postgres_database();

// The first column of the first row of `sql` on that database, as a number; -1 when there
// is no row. Throws when the query fails.
long long postgres_number(const std::string& conninfo, const std::string& sql);
// Runs `sql` there, throwing when it fails.
void postgres_exec(const std::string& conninfo, const std::string& sql);

}  // namespace arena_test
