/*
 * Runs one throwaway PostgreSQL cluster for the test binary and hands out roles, databases and
 * connection strings for it. Shared finds the programs, runs initdb in a temporary folder, writes
 * the access rules and starts the server, then keeps either the server or the reason for its
 * failure for later calls. Server programs and psql alike go through AsNobody, which recovers a
 * command's exit status from its printed text. The folder holds data, socket, log and passwords,
 * so the destructor deletes it last.
 */
#include "support/postgres_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "support/shell.h"

namespace zh::test {

namespace fs = std::filesystem;

namespace {

// A prefix for a shell command, hence the trailing space. initdb and the server refuse to run as
// root.
constexpr char kNobody[] = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
constexpr char kSuperuser[] = "zh_cluster_admin";

// Debian's server programs of the newest version installed, "" for none.
std::string ServerPrograms() {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec))
    if (::access((e.path() / "bin/initdb").c_str(), X_OK) == 0) found.push_back(e.path() / "bin");
  // Shorter paths sort first, so version 9 comes before 16, which plain string order would
  // reverse.
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return found.empty() ? "" : found.back();
}

// A word for the shell, in single quotes.
std::string Quoted(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

PostgresServer* PostgresServer::Shared(std::string& why) {
  static std::unique_ptr<PostgresServer> server;
  static std::string failed;
  if (server) return server.get();
  if (!failed.empty()) {
    why = failed;
    return nullptr;
  }
  auto s = std::unique_ptr<PostgresServer>(new PostgresServer());
  s->bin_ = ServerPrograms();
  if (s->bin_.empty()) {
    why = failed = "no PostgreSQL server here (apt-get install postgresql)";
    return nullptr;
  }
  char tmpl[] = "/tmp/zh-pg-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr || ::chown(tmpl, 65534, 65534) != 0) {
    why = failed = "no folder for the server";
    return nullptr;
  }
  s->folder_ = tmpl;
  std::string out;
  // No flush of the data: a test's server needs none, and it is far quicker.
  const int made = s->AsNobody(s->bin_ +
                                   "/initdb --no-sync --auth=trust --encoding=UTF8"
                                   " --locale=C -U " +
                                   kSuperuser + " -D " + Quoted(s->folder_ + "/data"),
                               out);
  // The superuser by trust, for the tests' own setting up; every other
  // role by its password.
  const std::string hba = s->folder_ + "/data/pg_hba.conf";
  if (made == 0) {
    // The first matching line decides, so the superuser's must stand above the one for all. The
    // file must be complete before Start, when the server reads it.
    std::ofstream(hba, std::ios::trunc)
        << "local all " << kSuperuser << " trust\nlocal all all scram-sha-256\n";
    // Made empty here to settle owner and mode: libpq ignores a password file that group or others
    // can access.
    std::ofstream(s->PassFile(), std::ios::trunc);
    ::chown(s->PassFile().c_str(), 65534, 65534);
    ::chmod(s->PassFile().c_str(), 0600);
  }
  if (made != 0 || !s->Start()) {
    // The log is read before the return, which destroys s and with it the folder.
    why = failed = "the PostgreSQL server would not start: " + out +
                   Shell("cat " + Quoted(s->folder_ + "/server.log") + " 2>&1");
    return nullptr;
  }
  ::setenv("PGPASSFILE", s->PassFile().c_str(), 1);
  server = std::move(s);
  // A test binary that ends by exit() stops the server too.
  std::atexit([] { server.reset(); });
  return server.get();
}

PostgresServer::~PostgresServer() {
  if (running_) {
    std::string out;
    // Immediate mode skips the orderly shutdown, as the data goes next; -w waits until the server
    // has stopped.
    AsNobody(bin_ + "/pg_ctl -D " + Quoted(folder_ + "/data") + " -m immediate -w stop", out);
  }
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

int PostgresServer::AsNobody(const std::string& command, std::string& output) const {
  const std::string done = folder_.empty() ? "/tmp" : folder_;
  // The status after the output, on a line of its own.
  output = Shell("cd " + Quoted(done) + " && " + kNobody + command + " 2>&1; echo \"~$?\"");
  // The last ~ is the mark, as the command may print others: x~y followed by ~3 gives status 3 and
  // output x~y.
  const std::size_t mark = output.rfind('~');
  if (mark == std::string::npos) return -1;
  const int status = std::atoi(output.c_str() + mark + 1);
  output.resize(mark);
  return status;
}

bool PostgresServer::Start() {
  std::string out;
  // These words pass through two shells, ours and the one pg_ctl starts, so Quoted wraps them
  // whole and the '' of listen_addresses reaches the second.
  const std::string options = "-k " + folder_ + " -p " + std::to_string(port_) +
                              " -c listen_addresses='' -c fsync=off -c max_connections=200"
                              " -c shared_buffers=32MB";
  running_ =
      AsNobody(bin_ + "/pg_ctl -D " + Quoted(folder_ + "/data") + " -l " +
                   Quoted(folder_ + "/server.log") + " -o " + Quoted(options) + " -w -t 60 start",
               out) == 0;
  return running_;
}

bool PostgresServer::Stop() {
  std::string out;
  const bool stopped =
      AsNobody(bin_ + "/pg_ctl -D " + Quoted(folder_ + "/data") + " -m fast -w -t 60 stop", out) ==
      0;
  // After a failed stop running_ stays true, so the destructor tries again.
  if (stopped) running_ = false;
  return stopped;
}

std::string PostgresServer::Conninfo(const std::string& user, const std::string& database) const {
  auto value = [](const std::string& v) {
    std::string q = "'";
    for (char c : v) q += c == '\'' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return q + "'";
  };
  return "host=" + value(folder_) + " port=" + std::to_string(port_) + " user=" + value(user) +
         " dbname=" + value(database);
}

std::string PostgresServer::Uri(const std::string& user, const std::string& database) const {
  std::string host;
  // A bare slash would end the host part, so /tmp/x becomes %2Ftmp%2Fx. User and database go in
  // unencoded and must be plain names.
  for (char c : folder_) host += c == '/' ? std::string("%2F") : std::string(1, c);
  return "postgresql://" + user + "@" + host + ":" + std::to_string(port_) + "/" + database;
}

std::string PostgresServer::NewLeague(std::string& owner) {
  const std::string n = std::to_string(++next_);
  owner = "league_owner_" + n;
  const std::string database = "league_" + n;
  std::string out;
  // The owner must exist before its database. The statements go separately because psql runs one
  // -c string as a single transaction, where CREATE DATABASE is refused.
  Admin("postgres", "CREATE ROLE " + owner + " LOGIN CREATEROLE", out);
  Admin("postgres", "CREATE DATABASE " + database + " OWNER " + owner, out);
  GivePassword(owner);
  return database;
}

std::string PostgresServer::GivePassword(const std::string& role) {
  std::random_device random;
  std::string password;
  // Digits alone need no escaping, in the SQL literal or in the password file.
  for (int i = 0; i < 4; ++i) password += std::to_string(random());
  std::string quoted = "\"";
  for (char c : role) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  quoted += '"';
  std::string out;
  Admin("postgres", "ALTER ROLE " + quoted + " PASSWORD '" + password + "'", out);
  std::ofstream(PassFile(), std::ios::app) << PassLine(role, password);
  return password;
}

std::string PostgresServer::PassLine(const std::string& role, const std::string& password) {
  std::string escaped;
  // A colon separates the fields, so role a:b is written a\:b; the password goes in as given.
  for (char c : role) escaped += c == ':' || c == '\\' ? std::string("\\") + c : std::string(1, c);
  return "*:*:*:" + escaped + ":" + password + "\n";
}

int PostgresServer::Psql(const std::string& user, const std::string& database,
                         const std::string& sql, std::string& output) const {
  // -X ignores any psqlrc, and -q -A -t leave bare values. A host beginning with a slash means a
  // socket folder.
  return AsNobody("env PGPASSFILE=" + Quoted(PassFile()) + " " + bin_ +
                      "/psql -X -q -A -t -v ON_ERROR_STOP=1 -h " + folder_ + " -p " +
                      std::to_string(port_) + " -U " + Quoted(user) + " -d " + Quoted(database) +
                      " -c " + Quoted(sql),
                  output);
}

int PostgresServer::Admin(const std::string& database, const std::string& sql,
                          std::string& output) const {
  return Psql(kSuperuser, database, sql, output);
}

}  // namespace zh::test
