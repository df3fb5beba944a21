// The HTTP server: cpp-httplib with production settings, every request handed to one Router,
// the security headers on every response (errors and 404s included), the request size limit, and
// no internal error text ever sent to a client.
// start() serves on a background thread; listen() blocks. stop() may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "common/http/router.h"

namespace httplib {
class Server;
}

namespace velorin::http {

class Server {
 public:
  Server(Context& context, const Router& router);
  ~Server();

  // Binds host:port (port 0 picks a free port) and gives the bound port; -1 on failure.
  int bind(const std::string& host, int port);
  void listen();  // blocks until stop()
  void start();   // listen() on a thread of its own
  void stop();

 private:
  void configure();
  size_t upload_limit() const;
  void serve(const void* raw_request, void* raw_response, const void* reader);

  Context& context_;
  const Router& router_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

// The headers every response carries unless it already has its own of that name.
void add_security_headers(std::vector<std::pair<std::string, std::string>>& missing,
                          const std::function<bool(const std::string&)>& has_header);

}  // namespace velorin::http
