/*
 * Loads libpq on demand and hands out one process-wide table of its functions. The first call
 * opens the library and looks up each entry by name; later calls reuse that outcome, a failure
 * included, so a libpq installed afterwards is found by a new process. The library is never
 * closed, since the table's pointers lead into it.
 */
#include "league/libpq_library.h"

#include <dlfcn.h>

#include <mutex>

namespace zh {

namespace {

template <typename F>
bool Find(void* library, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(library, name));
  return f != nullptr;
}

}  // namespace

const Libpq* LoadLibpq(std::string& why) {
  static std::once_flag once;
  static Libpq pq;
  static bool loaded = false;
  static std::string failure;
  // Threads that arrive during the first load wait here, so none reads a half-filled table.
  std::call_once(once, [] {
    // Debian's libpq5, the one ABI its libpq-dev builds against.
    void* l = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    if (l == nullptr) {
      const char* words = dlerror();
      failure = std::string("libpq cannot be loaded (apt-get install libpq5): ") +
                (words != nullptr ? words : "not found");
      return;
    }
    // The chain stops at the first name not found and leaves the later pointers null, which is why
    // the table is withheld unless loaded is true.
    loaded = Find(l, "PQconnectdb", pq.connectdb) && Find(l, "PQstatus", pq.status) &&
             Find(l, "PQerrorMessage", pq.errorMessage) && Find(l, "PQfinish", pq.finish) &&
             Find(l, "PQexec", pq.exec) && Find(l, "PQexecParams", pq.execParams) &&
             Find(l, "PQresultStatus", pq.resultStatus) &&
             Find(l, "PQresultErrorField", pq.resultErrorField) && Find(l, "PQclear", pq.clear) &&
             Find(l, "PQntuples", pq.ntuples) && Find(l, "PQgetvalue", pq.getvalue) &&
             Find(l, "PQgetlength", pq.getlength) && Find(l, "PQgetisnull", pq.getisnull) &&
             Find(l, "PQcmdTuples", pq.cmdTuples) &&
             Find(l, "PQconninfoParse", pq.conninfoParse) &&
             Find(l, "PQconninfoFree", pq.conninfoFree) &&
             Find(l, "PQconsumeInput", pq.consumeInput) && Find(l, "PQnotifies", pq.notifies) &&
             Find(l, "PQfreemem", pq.freemem) && Find(l, "PQsocket", pq.socket) &&
             Find(l, "PQuser", pq.user);
    if (!loaded) failure = "the libpq installed lacks a call this build needs";
  });
  if (!loaded) {
    why = failure;
    return nullptr;
  }
  return &pq;
}

}  // namespace zh
