#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "common/http/router.h"
#include "common/http/templates.h"
#include "common/log/log.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_env.h"

namespace velorin::http {
namespace {

class HttpTest : public ::testing::Test {
 protected:
  HttpTest() {
    log_path_ = dir_.path() / "application.log";
    log::open(log_path_);
    context_.config.max_upload_mb = 1;
    context_.config.resource_dir = test::source_dir();
    router_.get("/items/<int:id>", [](Request& r) { return Response::text("item " + r.param("id")); });
    router_.get("/names/<name>", [](Request& r) { return Response::text("name " + r.param("name")); });
    router_.post("/echo", [](Request& r) {
      return Response::text(r.form("a") + "|" + std::to_string(r.body().size()));
    });
    router_.get("/framed", [](Request&) {
      Response r = Response::text("framed");
      r.set_header("X-Frame-Options", "DENY");
      return r;
    });
    router_.get("/boom", [](Request&) -> Response {
      throw std::runtime_error("internal detail: password=swordfish");
    });
    router_.get("/api/v1/boom", [](Request&) -> Response { throw std::runtime_error("api detail"); });
    router_.get("/stream", [](Request&) {
      Response r;
      r.content_type = "text/csv";
      r.stream = [](const ChunkWriter& write) {
        for (int i = 0; i < 3; ++i) {
          std::string line = "row," + std::to_string(i) + "\n";
          if (!write(line.data(), line.size())) return;
        }
      };
      return r;
    });
    server_ = std::make_unique<test::TestServer>(context_, router_);
    client_ = server_->client();
  }
  ~HttpTest() override { log::close(); }

  test::TempDir dir_;
  std::filesystem::path log_path_;
  Context context_;
  Router router_;
  std::unique_ptr<test::TestServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

void expect_security_headers(const httplib::Result& res) {
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res->get_header_value("Referrer-Policy"), "strict-origin-when-cross-origin");
  EXPECT_EQ(res->get_header_value("Permissions-Policy"), "camera=(), microphone=(), geolocation=()");
  EXPECT_FALSE(res->has_header("Content-Security-Policy"));
}

TEST_F(HttpTest, RoutesTypedParameters) {
  auto ok = client_->Get("/items/42");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, "item 42");
  EXPECT_EQ(client_->Get("/items/abc")->status, 404);
  EXPECT_EQ(client_->Get("/names/caf%C3%A9")->body, "name caf\xC3\xA9");
  // The path is decoded once: an encoded percent sign stays a percent sign.
  EXPECT_EQ(client_->Get("/names/100%25")->body, "name 100%");
  EXPECT_EQ(client_->Get("/names/%2541")->body, "name %41");
  EXPECT_EQ(client_->Post("/items/42", "", "text/plain")->status, 405);
}

TEST_F(HttpTest, StreamsChunkedBodies) {
  auto res = client_->Get("/stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "row,0\nrow,1\nrow,2\n");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/csv");
  expect_security_headers(res);
}

TEST_F(HttpTest, EveryResponseCarriesTheSecurityHeaders) {
  for (const char* path : {"/items/1", "/missing", "/boom"}) {
    auto res = client_->Get(path);
    expect_security_headers(res);
    EXPECT_EQ(res->get_header_value("X-Frame-Options"), "SAMEORIGIN") << path;
    EXPECT_FALSE(res->has_header("Strict-Transport-Security")) << path;
  }
  EXPECT_EQ(client_->Get("/framed")->get_header_value("X-Frame-Options"), "DENY");
}

TEST_F(HttpTest, TextAnswersAreGzippedNeverBrotliCompressed) {
  auto res = client_->Get("/items/1", {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(res->body, "item 1");
  res = client_->Get("/items/1", {{"Accept-Encoding", "br"}});
  EXPECT_FALSE(res->has_header("Content-Encoding"));
  EXPECT_EQ(res->body, "item 1");
}

TEST_F(HttpTest, HstsFollowsTheSwitchOnEachResponse) {
  test::ScopedEnv env;
  env.set("HSTS_ENABLED", "YeS");
  EXPECT_EQ(client_->Get("/items/1")->get_header_value("Strict-Transport-Security"),
            "max-age=31536000; includeSubDomains");
  env.set("HSTS_ENABLED", "0");
  EXPECT_FALSE(client_->Get("/items/1")->has_header("Strict-Transport-Security"));
}

TEST_F(HttpTest, LargeFormsAreReadAndOversizedBodiesRefused) {
  std::string form = "a=" + std::string(100000, 'x');  // beyond the library's 8 KB form cap
  auto res = client_->Post("/echo", form, "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, std::string(100000, 'x') + "|100002");

  auto too_big = client_->Post("/echo", std::string(1048577, 'x'), "application/octet-stream");
  ASSERT_TRUE(too_big);
  EXPECT_EQ(too_big->status, 413);
  expect_security_headers(too_big);
}

TEST_F(HttpTest, UncaughtErrorsAnswer500WithoutInternalText) {
  auto page = client_->Get("/boom");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 500);
  EXPECT_EQ(page->body.find("swordfish"), std::string::npos);
  auto api = client_->Get("/api/v1/boom");
  EXPECT_EQ(api->status, 500);
  EXPECT_EQ(api->body, R"({"error":"internal_server_error"})");

  std::string log_text = test::read_file(log_path_);
  EXPECT_NE(log_text.find("ERROR Exception on /boom [GET]\nTraceback"), std::string::npos) << log_text;
  EXPECT_NE(log_text.find("std::runtime_error: internal detail: password=swordfish"), std::string::npos);
}

TEST(Templates, PartialsNestAndRenderingIsSafeAcrossThreads) {
  test::TempDir dir;
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.path() / name) << text;
  };
  write("page.html", "<h1>{{title}}</h1>{{#rows}}{{> _row}}{{/rows}}");
  write("_row.html", "<li>{{name}}{{> _mark}}</li>");
  write("_mark.html", "!");
  write("loop.html", "{{> _loop}}");
  write("_loop.html", "again {{> _loop}}");
  Templates templates(dir.path());

  auto render_for = [&](int n) {
    Json data{{"title", "<b>" + std::to_string(n)}, {"rows", {{{"name", "a"}}, {{"name", "b"}}}}};
    return templates.render("page.html", data);
  };
  EXPECT_EQ(render_for(1), "<h1>&lt;b&gt;1</h1><li>a!</li><li>b!</li>");
  std::vector<std::future<bool>> workers;
  for (int t = 0; t < 8; ++t) {
    workers.push_back(std::async(std::launch::async, [&, t] {
      for (int i = 0; i < 200; ++i)
        if (render_for(t * 1000 + i) != "<h1>&lt;b&gt;" + std::to_string(t * 1000 + i) + "</h1><li>a!</li><li>b!</li>")
          return false;
      return true;
    }));
  }
  for (auto& w : workers) EXPECT_TRUE(w.get());
  EXPECT_THROW(templates.render("loop.html", Json::object()), std::runtime_error);
}

}  // namespace
}  // namespace velorin::http
