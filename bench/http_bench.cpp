// http_bench: requests per second and p50/p99 latency of Velorin's HTTP paths, each set beside
// nginx serving the same static file on this machine in the same run (these machines vary too
// much from run to run for a bare figure to mean anything). The targets, one after the other:
//   nginx    GET /css/app.css         the baseline: the machine's own limit for a small HTTP answer
//   velorin  GET /health              routing plus one database round trip
//   velorin  GET /dashboard           a full page as a signed-in super administrator: session,
//                                     page-context queries, dashboard queries, layout rendering
//   velorin  GET /static/css/app.css  the same file as the baseline, through the application
// Each client thread keeps one keep-alive connection and sends the next request as soon as the
// last answer arrived. Only 200 answers count; anything else is reported as an error.
//   http_bench --nginx URL --velorin URL --email E --password P [--threads 8] [--seconds 5]
// Exits 1 when signing in fails or any request failed.

#include <httplib.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Target {
  std::string label;
  std::string base_url;
  std::string path;
  httplib::Headers headers;
};

struct Figures {
  double requests_per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  long errors = 0;
};

// What one client thread saw inside the measuring window.
struct Tally {
  std::vector<float> latencies_ms;
  long errors = 0;
};

void run_client(const Target& target, Clock::time_point from, Clock::time_point until,
                Tally& tally) {
  httplib::Client client(target.base_url);
  client.set_keep_alive(true);
  client.set_read_timeout(30);
  for (auto begin = Clock::now(); begin < until; begin = Clock::now()) {
    auto result = client.Get(target.path, target.headers);
    auto end = Clock::now();
    if (end < from || end > until) continue;  // warm-up, or past the window
    if (result && result->status == 200) {
      tally.latencies_ms.push_back(std::chrono::duration<float, std::milli>(end - begin).count());
    } else {
      ++tally.errors;
    }
  }
}

float percentile(std::vector<float>& values, double fraction) {
  if (values.empty()) return 0;
  auto nth = values.begin() + static_cast<long>(fraction * (values.size() - 1));
  std::nth_element(values.begin(), nth, values.end());
  return *nth;
}

Clock::time_point after(Clock::time_point start, double seconds) {
  return start +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

Figures measure(const Target& target, int threads, double warmup_seconds, double seconds) {
  auto from = after(Clock::now(), warmup_seconds);
  auto until = after(from, seconds);
  std::vector<Tally> tallies(threads);
  std::vector<std::thread> clients;
  for (auto& tally : tallies)
    clients.emplace_back(run_client, std::cref(target), from, until, std::ref(tally));
  for (auto& client : clients) client.join();

  std::vector<float> latencies;
  Figures figures;
  for (auto& tally : tallies) {
    latencies.insert(latencies.end(), tally.latencies_ms.begin(), tally.latencies_ms.end());
    figures.errors += tally.errors;
  }
  figures.requests_per_second = latencies.size() / seconds;
  figures.p50_ms = percentile(latencies, 0.50);
  figures.p99_ms = percentile(latencies, 0.99);
  return figures;
}

// "session=..." from a response's Set-Cookie headers; empty when it sets none.
std::string session_cookie(const httplib::Response& response) {
  for (auto [it, end] = response.headers.equal_range("Set-Cookie"); it != end; ++it) {
    const std::string& header = it->second;
    if (header.rfind("session=", 0) == 0) return header.substr(0, header.find(';'));
  }
  return "";
}

std::string csrf_token(const std::string& html) {
  const std::string marker = "name=\"csrf_token\" value=\"";
  auto pos = html.find(marker);
  if (pos == std::string::npos) return "";
  pos += marker.size();
  return html.substr(pos, html.find('"', pos) - pos);
}

void require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error(what);
}

// Signs in through the login form as a browser would and returns the Cookie header value that
// carries the signed-in session.
std::string sign_in(const std::string& base_url, const std::string& email,
                    const std::string& password) {
  httplib::Client client(base_url);
  auto form = client.Get("/login");
  require(form && form->status == 200, "GET /login did not answer 200");
  std::string token = csrf_token(form->body);
  require(!token.empty(), "the login form has no csrf_token field");

  httplib::Params fields{{"email", email}, {"password", password}, {"csrf_token", token}};
  auto posted = client.Post("/login", {{"Cookie", session_cookie(*form)}}, fields);
  require(posted && posted->status == 302 && posted->get_header_value("Location") == "/dashboard",
          "signing in as " + email + " was refused");
  std::string cookie = session_cookie(*posted);
  require(!cookie.empty(), "signing in set no session cookie");

  // The first page gives the new session its anti-forgery secret and renews the cookie; a browser
  // keeps the renewed one, so later pages do not write it again.
  auto first = client.Get("/dashboard", {{"Cookie", cookie}});
  require(first && first->status == 200, "GET /dashboard after signing in did not answer 200");
  if (std::string renewed = session_cookie(*first); !renewed.empty()) cookie = renewed;
  return cookie;
}

}  // namespace

int main(int argc, char** argv) {
  std::string nginx_url, velorin_url, email, password;
  int threads = 8;
  double seconds = 5, warmup_seconds = 1;
  CLI::App cli{"Velorin HTTP throughput and latency beside nginx", "http_bench"};
  cli.add_option("--nginx", nginx_url, "nginx serving static/ at its root")->required();
  cli.add_option("--velorin", velorin_url, "the Velorin server")->required();
  cli.add_option("--email", email, "a super administrator's e-mail")->required();
  cli.add_option("--password", password, "that administrator's password")->required();
  cli.add_option("--threads", threads, "client threads")->check(CLI::Range(1, 256));
  cli.add_option("--seconds", seconds, "measured seconds per target")
      ->check(CLI::Range(0.1, 600.0));
  cli.add_option("--warmup", warmup_seconds, "unmeasured seconds before each target")
      ->check(CLI::Range(0.0, 60.0));
  CLI11_PARSE(cli, argc, argv);

  std::string cookie;
  try {
    cookie = sign_in(velorin_url, email, password);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "http_bench: %s\n", e.what());
    return 1;
  }
  const std::vector<Target> targets = {
      {"nginx   GET /css/app.css", nginx_url, "/css/app.css", {}},
      {"velorin GET /health", velorin_url, "/health", {}},
      {"velorin GET /dashboard", velorin_url, "/dashboard", {{"Cookie", cookie}}},
      {"velorin GET /static/css/app.css", velorin_url, "/static/css/app.css", {}},
  };

  std::printf("http_bench: %d keep-alive clients, %.1f s per target after %.1f s warm-up\n",
              threads, seconds, warmup_seconds);
  std::printf("%-34s %10s %9s %9s %7s %9s\n", "target", "req/s", "p50 ms", "p99 ms", "errors",
              "vs nginx");
  double baseline = 0;
  long errors = 0;
  for (const auto& target : targets) {
    Figures f = measure(target, threads, warmup_seconds, seconds);
    if (&target == &targets.front()) baseline = f.requests_per_second;
    errors += f.errors;
    std::printf("%-34s %10.0f %9.2f %9.2f %7ld %9.3f\n", target.label.c_str(),
                f.requests_per_second, f.p50_ms, f.p99_ms, f.errors,
                baseline > 0 ? f.requests_per_second / baseline : 0.0);
    std::fflush(stdout);
  }
  return errors == 0 ? 0 : 1;
}
