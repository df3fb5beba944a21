#include "common/http/server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <stdexcept>

#include "common/config/config.h"
#include "common/log/log.h"
#include "common/text/strings.h"

namespace velorin::http {

namespace {

constexpr int kThreads = 64;

void set_reuseaddr_only(socket_t sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Reads a request body through the content reader: multipart parts become files and fields,
// anything else is kept whole. Avoids the library's 8 KB cap on url-encoded bodies.
// Bodies this far over the limit are still read (and dropped) so the client, still sending, gets
// the 413 answer rather than a reset connection; beyond it the connection is simply closed.
constexpr size_t kDrainWindow = 16u << 20;

// Returns false when the body exceeds the limit (what is over it is not kept) or could not be read.
bool read_body(const httplib::Request& req, const httplib::ContentReader& reader, size_t limit,
               std::string& body, std::vector<UploadedFile>& files,
               std::multimap<std::string, std::string>& form) {
  if (auto declared = text::parse_int(req.get_header_value("Content-Length"));
      declared && *declared > static_cast<long long>(limit + kDrainWindow))
    return false;
  size_t total = 0;
  bool too_large = false;
  // True while the data is to be kept; the reader goes on draining until the window is used up.
  auto keep = [&](size_t size, bool& go_on) {
    total += size;
    too_large = too_large || total > limit;
    go_on = total <= limit + kDrainWindow;
    return !too_large;
  };
  if (req.is_multipart_form_data()) {
    std::vector<UploadedFile> parts;
    bool complete = reader(
        [&](const httplib::MultipartFormData& header) {
          parts.push_back({header.name, header.filename, header.content_type, ""});
          return true;
        },
        [&](const char* data, size_t size) {
          bool go_on;
          if (keep(size, go_on)) parts.back().content.append(data, size);
          return go_on;
        });
    if (too_large || !complete) return false;
    for (auto& part : parts) {
      if (part.filename.empty() && part.content_type.empty()) form.emplace(part.field, part.content);
      else files.push_back(std::move(part));
    }
    return true;
  }
  bool complete = reader([&](const char* data, size_t size) {
    bool go_on;
    if (keep(size, go_on)) body.append(data, size);
    return go_on;
  });
  if (too_large || !complete) return false;
  std::string type = text::to_lower(req.get_header_value("Content-Type"));
  if (type.rfind("application/x-www-form-urlencoded", 0) == 0) form = parse_urlencoded(body);
  return true;
}

void copy_response(Response& from, httplib::Response& to) {
  to.status = from.status;
  for (const auto& [name, value] : from.headers) to.set_header(name, value);
  if (from.stream) {
    auto stream = std::move(from.stream);
    to.set_chunked_content_provider(from.content_type, [stream](size_t, httplib::DataSink& sink) {
      stream([&](const char* data, size_t size) { return sink.write(data, size); });
      sink.done();
      return true;
    });
  } else {
    to.set_content(std::move(from.body), from.content_type);
  }
}

// The library compresses text answers with brotli at its highest quality whenever a client accepts
// it, which costs tens of milliseconds for a style sheet; gzip at its default level costs well
// under one. The library reads the header after our handler returns, and owns the (non-const)
// request object, so taking "br" out of the offer here steers it to gzip.
void offer_gzip_only(const httplib::Request& req) {
  auto& headers = const_cast<httplib::Request&>(req).headers;
  auto offer = headers.find("Accept-Encoding");
  if (offer == headers.end() || offer->second.find("br") == std::string::npos) return;
  std::vector<std::string> kept;
  for (const auto& coding : text::split(offer->second, ',')) {
    std::string name = text::to_lower(text::trim(coding.substr(0, coding.find(';'))));
    if (name != "br") kept.push_back(text::trim(coding));
  }
  offer->second = text::join(kept, ", ");
}

}  // namespace

void add_security_headers(std::vector<std::pair<std::string, std::string>>& missing,
                          const std::function<bool(const std::string&)>& has_header) {
  static const std::pair<const char*, const char*> kAlways[] = {
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "SAMEORIGIN"},
      {"Referrer-Policy", "strict-origin-when-cross-origin"},
      {"Permissions-Policy", "camera=(), microphone=(), geolocation=()"},
  };
  for (const auto& [name, value] : kAlways)
    if (!has_header(name)) missing.emplace_back(name, value);
  // Read for each response, so the switch can change while the server runs.
  if (env::flag("HSTS_ENABLED", false) && !has_header("Strict-Transport-Security"))
    missing.emplace_back("Strict-Transport-Security", "max-age=31536000; includeSubDomains");
}

Server::Server(Context& context, const Router& router)
    : context_(context), router_(router), server_(std::make_unique<httplib::Server>()) {
  configure();
}

Server::~Server() { stop(); }

void Server::configure() {
  auto& s = *server_;
  s.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  s.set_tcp_nodelay(true);
  s.set_keep_alive_max_count(100);
  s.set_keep_alive_timeout(5);
  s.set_socket_options(set_reuseaddr_only);
  // The limit itself is enforced while reading (read_body); the library only stops runaway bodies.
  s.set_payload_max_length(upload_limit() + kDrainWindow);

  auto plain = [this](const httplib::Request& req, httplib::Response& res) {
    serve(&req, &res, nullptr);
  };
  auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& reader) { serve(&req, &res, &reader); };
  s.Get(".*", plain);
  s.Options(".*", plain);
  s.Post(".*", with_body);
  s.Put(".*", with_body);
  s.Patch(".*", with_body);
  s.Delete(".*", with_body);

  // Statuses the library answers itself (413, 414, 400 on malformed requests): give them a body.
  s.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& req,
                                                                   httplib::Response& res) {
    if (!res.body.empty() || res.is_chunked_content_provider_ || res.content_length_ > 0)
      return httplib::Server::HandlerResponse::Unhandled;
    std::string body;
    Request request(context_, req, body, {}, {});
    Response page = router_.error_response(request, res.status);
    res.set_content(page.body, page.content_type);
    return httplib::Server::HandlerResponse::Handled;
  }));
  s.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    log::error("Exception on " + req.path + " [" + req.method + "]", ep);
    res.status = 500;
    res.set_content("Internal Server Error", "text/plain; charset=utf-8");
  });
  s.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    std::vector<std::pair<std::string, std::string>> missing;
    add_security_headers(missing, [&](const std::string& name) { return res.has_header(name); });
    for (const auto& [name, value] : missing) res.set_header(name, value);
  });
}

void Server::serve(const void* raw_request, void* raw_response, const void* raw_reader) {
  const auto& req = *static_cast<const httplib::Request*>(raw_request);
  auto& res = *static_cast<httplib::Response*>(raw_response);
  offer_gzip_only(req);
  std::string body;
  std::vector<UploadedFile> files;
  std::multimap<std::string, std::string> form;
  bool within_limit = true;
  if (raw_reader) {
    within_limit = read_body(req, *static_cast<const httplib::ContentReader*>(raw_reader),
                             upload_limit(), body, files, form);
  } else {
    body = req.body;
  }
  Request request(context_, req, std::move(body), std::move(files), std::move(form));
  Response response = within_limit ? router_.dispatch(request) : router_.error_response(request, 413);
  if (!within_limit) response.set_header("Connection", "close");
  copy_response(response, res);
}

size_t Server::upload_limit() const {
  // Saturates rather than wraps, so an absurdly large setting means "no practical limit".
  constexpr long long kMaxMegabytes = (1LL << 40) / 1048576;
  long long megabytes = std::clamp<long long>(context_.config.max_upload_mb, 0, kMaxMegabytes);
  return static_cast<size_t>(megabytes) * 1048576u;
}

int Server::bind(const std::string& host, int port) {
  if (port == 0) return server_->bind_to_any_port(host);
  return server_->bind_to_port(host, port) ? port : -1;
}

void Server::listen() { server_->listen_after_bind(); }

void Server::start() {
  thread_ = std::thread([this] { listen(); });
  // Wait until the accept loop runs, so callers can connect at once (bounded: a failed listen
  // must not hang the caller).
  for (int i = 0; i < 5000 && !server_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server_->is_running()) {
    stop();
    throw std::runtime_error("the HTTP server did not start listening");
  }
}

void Server::stop() {
  if (server_->is_running()) server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace velorin::http
