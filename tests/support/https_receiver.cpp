#include "tests/support/https_receiver.h"

#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "common/text/strings.h"

namespace velorin::test {

namespace {

void run(const std::string& command, const std::filesystem::path& log) {
  std::string line = command + " >>'" + log.string() + "' 2>&1";
  if (std::system(line.c_str()) != 0)
    throw std::runtime_error("test certificate step failed: " + command + "\n" + read_file(log));
}

bool is_server_annotation(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

}  // namespace

std::string HttpsReceiver::Received::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (text::equals_ci(n, name)) return v;
  return "";
}

void HttpsReceiver::make_certificates(const std::vector<std::string>& dns_names) {
  const auto& d = dir_.path();
  auto p = [&](const char* file) { return "'" + (d / file).string() + "'"; };
  const std::string log = (d / "openssl.log").string();
  const std::string key = "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  run(key + "-x509 -days 2 -subj '/CN=Velorin Test CA' -keyout " + p("ca.key") +
          " -out " + p("ca.pem") + " -addext basicConstraints=critical,CA:TRUE" +
          " -addext keyUsage=critical,keyCertSign,cRLSign",
      log);
  std::string names = "IP:127.0.0.1";
  for (const auto& name : dns_names) names += ",DNS:" + name;
  {
    std::ofstream ext(d / "server.ext");
    ext << "subjectAltName=" << names << "\n"
        << "basicConstraints=CA:FALSE\n"
        << "keyUsage=critical,digitalSignature\n"
        << "extendedKeyUsage=serverAuth\n"
        << "subjectKeyIdentifier=hash\n"
        << "authorityKeyIdentifier=keyid\n";
  }
  run(key + "-subj '/CN=" + (dns_names.empty() ? std::string("127.0.0.1") : dns_names.front()) +
          "' -keyout " + p("server.key") + " -out " + p("server.csr"),
      log);
  run("openssl x509 -req -days 2 -in " + p("server.csr") + " -CA " + p("ca.pem") + " -CAkey " +
          p("ca.key") + " -CAcreateserial -extfile " + p("server.ext") + " -out " + p("server.pem"),
      log);
}

HttpsReceiver::HttpsReceiver(std::vector<std::string> dns_names) {
  make_certificates(dns_names);
  server_ = std::make_unique<httplib::SSLServer>((dir_.path() / "server.pem").c_str(),
                                                 (dir_.path() / "server.key").c_str());
  if (!server_->is_valid()) throw std::runtime_error("test HTTPS server has no usable certificate");
  // httplib also sets SO_REUSEPORT by default, which would let two receivers share a port.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Registered per method (not as a pre-routing hook) so the body has been read.
  auto record = [this](const httplib::Request& req, httplib::Response& res) {
    Received r{req.method, req.path, {}, req.body};
    for (const auto& [name, value] : req.headers)
      if (!is_server_annotation(name)) r.headers.emplace(name, value);
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(r));
    res.status = status_;
    for (const auto& [name, value] : answer_headers_) res.set_header(name, value);
    res.set_content("{}", "application/json");
  };
  const std::string any = "/.*";
  server_->Get(any, record);
  server_->Post(any, record);
  server_->Put(any, record);
  server_->Patch(any, record);
  server_->Delete(any, record);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test HTTPS server cannot bind");
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listen_ended_ = true;
  });
  // stop() only takes effect once the accept loop runs.
  while (!server_->is_running() && !listen_ended_) std::this_thread::yield();
}

HttpsReceiver::~HttpsReceiver() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void HttpsReceiver::answer(int status, std::multimap<std::string, std::string> headers) {
  std::lock_guard lock(mutex_);
  status_ = status;
  answer_headers_ = std::move(headers);
}

std::vector<HttpsReceiver::Received> HttpsReceiver::requests() const {
  std::lock_guard lock(mutex_);
  return received_;
}

size_t HttpsReceiver::count() const {
  std::lock_guard lock(mutex_);
  return received_.size();
}

}  // namespace velorin::test
