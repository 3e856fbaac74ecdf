// A build without an HTTP server: the Windows one (Debian's cross compiler
// has no Boost to build Beast with) and a POSIX one made where Boost is not
// installed. A server without its parser's limits is not one to put on a
// network.

#include "platform/http_server.h"

namespace zh {

bool HttpServerBuilt() { return false; }

std::unique_ptr<HttpServer> NewHttpServer(const std::string&, int, const std::string&,
                                          const std::vector<std::pair<std::string, std::string>>&,
                                          HttpServer::Handler, std::string& reason,
                                          const HttpLimits&) {
  reason = "this build does not have --serve";
  return nullptr;
}

}  // namespace zh
