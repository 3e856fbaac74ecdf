#ifndef TESTS_SUPPORT_POSTGRES_SERVER_H_
#define TESTS_SUPPORT_POSTGRES_SERVER_H_

#include <string>

namespace zh::test {

// A real PostgreSQL server of Debian's for the league's tests: initdb in a
// fresh folder as an unprivileged user (nobody), listening on a Unix
// socket in that folder alone (no TCP). The cluster's superuser is let in
// by trust, every other role by its password (scram-sha-256), which the
// server's password file (PassFile, as PGPASSFILE) holds. One server for the test binary, made at
// the first call of Shared and stopped and removed when the binary ends, a failed test included.
// Each test takes a database of its own (NewLeague), so tests share the server and nothing else but
// the cluster's roles.
class PostgresServer {
 public:
  // The binary's server; null with why set when this machine has no
  // server (initdb missing) or it would not start.
  static PostgresServer* Shared(std::string& why);

  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // The folder of the server's socket, and its port (the socket's name).
  const std::string& socket_folder() const { return folder_; }
  int port() const { return port_; }

  // A connection in libpq's key=value form to database as user.
  std::string Conninfo(const std::string& user, const std::string& database) const;
  // The same as a postgresql:// URI (the socket folder as its host).
  std::string Uri(const std::string& user, const std::string& database) const;

  // A fresh database and its owner, a LOGIN role that may create roles
  // but is no superuser, as a league's owner on a rented server would be,
  // with a password. Both names are new to the server; owner is set to
  // the role's.
  std::string NewLeague(std::string& owner);

  // Gives the role a new random password, kept in the password file; the
  // password.
  std::string GivePassword(const std::string& role);
  // A line of a password file for the role.
  static std::string PassLine(const std::string& role, const std::string& password);
  // The password file (as libpq reads it), and the environment that
  // points libpq to it.
  std::string PassFile() const { return folder_ + "/pgpass"; }
  std::string Environment() const { return "PGPASSFILE=" + PassFile(); }

  // Runs psql with the SQL as user on database, as nobody; the status and
  // what it printed (errors included).
  int Psql(const std::string& user, const std::string& database, const std::string& sql,
           std::string& output) const;
  // As Psql, as the cluster's superuser.
  int Admin(const std::string& database, const std::string& sql, std::string& output) const;

  // Stops the server (fast: open connections are ended) or starts it
  // again on the same socket; whether it worked.
  bool Stop();
  bool Start();

 private:
  PostgresServer() = default;
  // A command run as nobody, its output after it; its status.
  int AsNobody(const std::string& command, std::string& output) const;

  std::string bin_;     // the server's programs
  std::string folder_;  // the data (data/), the socket, the server's log
  int port_ = 5432;
  int next_ = 0;  // names of databases and owners made so far
  bool running_ = false;
};

}  // namespace zh::test

#endif  // TESTS_SUPPORT_POSTGRES_SERVER_H_
