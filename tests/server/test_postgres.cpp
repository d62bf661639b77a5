#include "test_postgres.hpp"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace arena_test {
namespace fs = std::filesystem;

namespace {

constexpr const char* kUser = "arena";

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string tail(const std::string& text, std::size_t n = 2000) {
  return text.size() <= n ? text : "..." + text.substr(text.size() - n);
}

// The newest installed PostgreSQL's programs.
fs::path bin_dir() {
  fs::path best;
  int best_version = -1;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    auto bin = entry.path() / "bin";
    if (!fs::exists(bin / "initdb") || !fs::exists(bin / "postgres")) continue;
    int version = std::atoi(entry.path().filename().c_str());
    if (version > best_version) {
      best_version = version;
      best = bin;
    }
  }
  if (best.empty())
    throw std::runtime_error(
        "no PostgreSQL server in /usr/lib/postgresql/*/bin (Debian's package postgresql; scripts/setup installs it)");
  return best;
}

// The user the cluster runs as: initdb and the server refuse to run as root, so a root test run
// uses the `postgres` user of Debian's package.
struct RunAs {
  bool switch_user = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

RunAs run_as() {
  RunAs r;
  if (::geteuid() != 0) return r;
  const passwd* pw = ::getpwnam("postgres");
  if (!pw)
    throw std::runtime_error(
        "running as root, and there is no `postgres` user to run PostgreSQL as (Debian's package makes it)");
  r.switch_user = true;
  r.uid = pw->pw_uid;
  r.gid = pw->pw_gid;
  return r;
}

// Starts `argv` with its output in `log`, as the cluster's user, in a session of its own. With
// `tied`, it gets SIGQUIT (an immediate shutdown) when the calling thread ends.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& log, const RunAs& as, bool tied) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || in < 0) throw std::runtime_error("cannot open " + log.string() + ": " + std::strerror(errno));
  if (as.switch_user && ::fchown(out, as.uid, as.gid) != 0)
    throw std::runtime_error("cannot hand " + log.string() + " to the postgres user");
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only calls that are safe between fork and exec from here.
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::close_range(3, ~0U, 0);
    ::setsid();
    if (as.switch_user && (::setgroups(0, nullptr) != 0 || ::setgid(as.gid) != 0 || ::setuid(as.uid) != 0))
      ::_exit(126);
    // After the change of user, which would clear it.
    if (tied && (::prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || ::getppid() != parent)) ::_exit(126);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(in);
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  return pid;
}

// Whether `pid` is (still) the postmaster of the cluster in `dir`: its command line names the
// data folder. Guards against signalling a process that took the number of a dead server.
bool is_postmaster_of(pid_t pid, const fs::path& dir) {
  std::string cmdline = read_text("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : cmdline)
    if (c == '\0') c = ' ';
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close_paren = stat.rfind(')');
  bool zombie = close_paren != std::string::npos && stat.size() > close_paren + 2 && stat[close_paren + 2] == 'Z';
  return !zombie && cmdline.find((dir / "data").string()) != std::string::npos;
}

std::optional<pid_t> postmaster_pid(const fs::path& dir) {
  std::ifstream in(dir / "data" / "postmaster.pid");
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

std::string quoted(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

struct Connection {
  PGconn* conn;
  explicit Connection(const std::string& conninfo) : conn(PQconnectdb(conninfo.c_str())) {
    if (PQstatus(conn) != CONNECTION_OK) {
      std::string msg = PQerrorMessage(conn);
      PQfinish(conn);
      throw std::runtime_error("cannot connect to the test PostgreSQL: " + msg);
    }
  }
  ~Connection() { PQfinish(conn); }
  std::unique_ptr<PGresult, void (*)(PGresult*)> run(const std::string& sql) {
    std::unique_ptr<PGresult, void (*)(PGresult*)> res(PQexec(conn, sql.c_str()), PQclear);
    auto status = PQresultStatus(res.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
      throw std::runtime_error("test PostgreSQL: " + sql + ": " + PQresultErrorMessage(res.get()));
    return res;
  }
};

// The cluster this program started itself, stopped when the program ends.
struct OwnCluster {
  PostgresCluster cluster = start_cluster(true);
  ~OwnCluster() {
    try {
      stop_cluster(cluster.dir);
    } catch (const std::exception&) {
    }
  }
};

fs::path run_cluster_dir() {
  if (const char* file = std::getenv("CORVANA_TEST_POSTGRES_FILE")) {
    std::string dir = read_text(file);
    while (!dir.empty() && (dir.back() == '\n' || dir.back() == ' ')) dir.pop_back();
    if (dir.empty())
      throw std::runtime_error(std::string("the test run's PostgreSQL is not running: ") + file +
                               " is missing or empty (see the output of the test arena_postgres_start)");
    return dir;
  }
  static OwnCluster own;  // started on first use, by the test program's main thread
  return own.cluster.dir;
}

}  // namespace

std::string cluster_conninfo(const fs::path& dir, const std::string& name) {
  return "host=" + quoted(dir.string()) + " user=" + kUser + " dbname=" + quoted(name) + " connect_timeout=10";
}

PostgresCluster start_cluster(bool tied) {
  auto bin = bin_dir();
  auto as = run_as();
  // Under /tmp rather than $TMPDIR: the socket's path must stay within 107 bytes.
  std::string pattern = "/tmp/corvana-arena-pg-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  PostgresCluster c;
  c.dir = pattern;
  if (as.switch_user && ::chown(c.dir.c_str(), as.uid, as.gid) != 0)
    throw std::runtime_error("cannot hand " + c.dir.string() + " to the postgres user");
  auto fail = [&](const std::string& what, const fs::path& log) {
    std::string text = tail(read_text(log));
    std::error_code ec;
    fs::remove_all(c.dir, ec);
    return std::runtime_error("the test PostgreSQL did not start: " + what + "\n" + text);
  };

  // No fsync: the tests never crash the database itself, only the servers that use it.
  pid_t initdb = spawn({(bin / "initdb").string(), "-D", (c.dir / "data").string(), "-U", kUser, "-A", "trust",
                        "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                       c.dir / "initdb.log", as, tied);
  int status = 0;
  while (::waitpid(initdb, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw fail("initdb ended with status " + std::to_string(status), c.dir / "initdb.log");

  c.pid = spawn({(bin / "postgres").string(), "-D", (c.dir / "data").string(), "-k", c.dir.string(), "-c",
                 "listen_addresses=", "-c", "fsync=off", "-c", "max_connections=200"},
                c.dir / "server.log", as, tied);
  std::string ping = cluster_conninfo(c.dir, "postgres");
  for (int i = 0; i < 1200; ++i) {  // a minute at most
    if (PQping(ping.c_str()) == PQPING_OK) return c;
    if (::waitpid(c.pid, &status, WNOHANG) == c.pid)
      throw fail("the server ended with status " + std::to_string(status), c.dir / "server.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(c.pid, SIGQUIT);
  ::waitpid(c.pid, &status, 0);
  throw fail("the server did not answer within a minute", c.dir / "server.log");
}

void stop_cluster(const fs::path& dir) {
  // Only ever a folder start_cluster made: the path may come from a file.
  if (dir.parent_path() != "/tmp" || !dir.filename().string().starts_with("corvana-arena-pg-"))
    throw std::runtime_error("not a test cluster's folder: " + dir.string());
  if (auto pid = postmaster_pid(dir); pid && is_postmaster_of(*pid, dir)) {
    // A fast shutdown, then an immediate one, then no more asking.
    for (int sig : {SIGINT, SIGQUIT, SIGKILL}) {
      ::kill(*pid, sig);
      bool gone = false;
      for (int i = 0; i < 200 && !gone; ++i) {
        ::waitpid(*pid, nullptr, WNOHANG);  // when it is this program's child
        gone = !is_postmaster_of(*pid, dir);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (gone) break;
    }
    ::waitpid(*pid, nullptr, WNOHANG);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

std::string fresh_postgres_database() {
  static std::mutex mutex;
  static std::atomic<int> counter{0};
  std::lock_guard lock(mutex);
  auto dir = run_cluster_dir();
  std::string name = "arena_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  Connection admin(cluster_conninfo(dir, "postgres"));
  admin.run("CREATE DATABASE " + name);
  return cluster_conninfo(dir, name);
}

long long postgres_number(const std::string& conninfo, const std::string& sql) {
  Connection c(conninfo);
  auto res = c.run(sql);
  if (PQntuples(res.get()) == 0) return -1;
  return std::stoll(PQgetvalue(res.get(), 0, 0));
}

void postgres_exec(const std::string& conninfo, const std::string& sql) { Connection(conninfo).run(sql); }

}  // namespace arena_test
