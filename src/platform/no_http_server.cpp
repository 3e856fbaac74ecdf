// A build without an HTTP server, made where Boost's headers are not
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
