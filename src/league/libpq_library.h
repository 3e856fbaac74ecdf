#ifndef SRC_LEAGUE_LIBPQ_LIBRARY_H_
#define SRC_LEAGUE_LIBPQ_LIBRARY_H_

// Debian's libpq, loaded when a league is first reached rather than linked:
// linked, its 25 libraries (TLS, Kerberos, LDAP) would be loaded by every
// run, a league or none, and cost each start about 4 ms; Debian ships no
// static libpq that links (its libpgcommon, GSSAPI and LDAP come shared
// only). Each call is libpq's own, by the type its header gives it.

#include <libpq-fe.h>

#include <string>

namespace zh {

struct Libpq {
  decltype(&PQconnectdb) connectdb;
  decltype(&PQstatus) status;
  decltype(&PQerrorMessage) errorMessage;
  decltype(&PQfinish) finish;
  decltype(&PQexec) exec;
  decltype(&PQexecParams) execParams;
  decltype(&PQresultStatus) resultStatus;
  decltype(&PQresultErrorField) resultErrorField;
  decltype(&PQclear) clear;
  decltype(&PQntuples) ntuples;
  decltype(&PQgetvalue) getvalue;
  decltype(&PQgetlength) getlength;
  decltype(&PQgetisnull) getisnull;
  decltype(&PQcmdTuples) cmdTuples;
  decltype(&PQconninfoParse) conninfoParse;
  decltype(&PQconninfoFree) conninfoFree;
  decltype(&PQconsumeInput) consumeInput;
  decltype(&PQnotifies) notifies;
  decltype(&PQfreemem) freemem;
  decltype(&PQsocket) socket;
  decltype(&PQuser) user;
};

// libpq, loaded at the first call; null with why set when this machine has
// none (apt-get install libpq5).
const Libpq* LoadLibpq(std::string& why);

}  // namespace zh

#endif  // SRC_LEAGUE_LIBPQ_LIBRARY_H_
