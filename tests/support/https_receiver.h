// An HTTPS endpoint on 127.0.0.1 for tests of outbound requests (webhooks, gateways, AI): an
// in-process server on a free port whose certificate is signed by a CA made for this receiver
// (openssl command line, in a temporary directory). It records every request and answers a
// status the test chooses. Clients trust it through the CA file, e.g. SSL_CERT_FILE=ca_file().
// Thread-safe: the server thread records while the test thread reads and reprograms.
#pragma once

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_env.h"

namespace velorin::test {

class HttpsReceiver {
 public:
  struct Received {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> headers;  // names as the client sent them
    std::string body;

    // First value of a header, matched without regard to case; empty when absent.
    std::string header(const std::string& name) const;
  };

  // `dns_names` go into the certificate beside IP 127.0.0.1.
  explicit HttpsReceiver(std::vector<std::string> dns_names = {"localhost"});
  ~HttpsReceiver();
  HttpsReceiver(const HttpsReceiver&) = delete;
  HttpsReceiver& operator=(const HttpsReceiver&) = delete;

  int port() const { return port_; }
  // PEM of the CA that signed the server certificate.
  std::filesystem::path ca_file() const { return dir_.path() / "ca.pem"; }

  // The status (and extra headers, e.g. Location) of every following answer; 200 at first.
  void answer(int status, std::multimap<std::string, std::string> headers = {});

  std::vector<Received> requests() const;
  size_t count() const;

 private:
  void make_certificates(const std::vector<std::string>& dns_names);

  TempDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::atomic<bool> listen_ended_{false};
  int port_ = 0;

  mutable std::mutex mutex_;
  int status_ = 200;
  std::multimap<std::string, std::string> answer_headers_;
  std::vector<Received> received_;
};

}  // namespace velorin::test
