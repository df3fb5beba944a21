#include <gtest/gtest.h>

#include <fstream>

#include "common/config/config.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_env.h"

namespace velorin {
namespace {

TEST(Config, ClampsIntegersReadAtStart) {
  struct Case {
    const char* name;
    const char* value;
    int Config::*field;
    int expected;
  } cases[] = {
      {"INBOX_SYNC_INTERVAL_SECONDS", "5", &Config::inbox_sync_interval_seconds, 30},
      {"INBOX_SYNC_INTERVAL_SECONDS", "7200", &Config::inbox_sync_interval_seconds, 3600},
      {"QUEUE_AUTO_REFRESH_SECONDS", "1", &Config::queue_auto_refresh_seconds, 5},
      {"INBOX_AUTO_REFRESH_SECONDS", "500", &Config::inbox_auto_refresh_seconds, 300},
      {"SCHEDULER_INTERVAL_SECONDS", "2", &Config::scheduler_interval_seconds, 5},
      {"SCHEDULER_INTERVAL_SECONDS", " 45 ", &Config::scheduler_interval_seconds, 45},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env;
    env.set(c.name, c.value);
    EXPECT_EQ(Config::from_environment().*c.field, c.expected) << c.name << "=" << c.value;
  }
}

TEST(Config, NonIntegerStopsStartUp) {
  test::ScopedEnv env;
  env.set("MAX_UPLOAD_MB", "ten");
  try {
    Config::from_environment();
    FAIL() << "expected a ConfigError";
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("MAX_UPLOAD_MB must be a whole number"), std::string::npos);
  }
}

TEST(Config, TextVariablesAreNormalised) {
  test::ScopedEnv env;
  env.set("SERVER_NAME", "   ");
  env.set("APPLICATION_ROOT", "");
  env.set("PREFERRED_URL_SCHEME", "  HTTPS ");
  env.set("APP_BASE_URL", " https://mail.example.com/ ");
  env.set("COOKIE_SECURE", "true");
  env.unset("DATABASE_URL");
  Config c = Config::from_environment();
  EXPECT_FALSE(c.server_name.has_value());
  EXPECT_EQ(c.application_root, "/");
  EXPECT_EQ(c.preferred_url_scheme, "https");
  EXPECT_EQ(c.app_base_url, "https://mail.example.com");
  EXPECT_FALSE(c.cookie_secure);
  EXPECT_EQ(c.database_url, kDefaultDatabaseUrl);
}

TEST(Config, SwitchesFollowTheirRule) {
  test::ScopedEnv env;
  env.set("COOKIE_SECURE", "1");
  env.set("SCHEDULER_URL_ENABLED", "YES");
  env.set("TRACKING_ENABLED", "off");
  env.set("SCHEDULER_URL_TOKEN", "  token  ");
  Config c = Config::from_environment();
  EXPECT_TRUE(c.cookie_secure);
  EXPECT_TRUE(c.scheduler_url_enabled);
  EXPECT_FALSE(c.tracking_enabled);
  EXPECT_EQ(c.scheduler_url_token, "token");
}

TEST(DotEnv, LoadsWithoutOverridingTheEnvironment) {
  test::TempDir dir;
  {
    std::ofstream out(dir.path() / ".env");
    out << "# comment\nVELORIN_T_A=from-file\nexport VELORIN_T_B = \"quoted value\"\n"
           "VELORIN_T_C=kept # trailing comment\nnot a line\n";
  }
  test::ScopedEnv env;
  env.set("VELORIN_T_A", "from-env");
  env.unset("VELORIN_T_B");
  env.unset("VELORIN_T_C");
  env::load_dotenv(dir.path() / ".env");
  env::load_dotenv(dir.path() / "missing.env");  // no error
  EXPECT_EQ(*env::get("VELORIN_T_A"), "from-env");
  EXPECT_EQ(*env::get("VELORIN_T_B"), "quoted value");
  EXPECT_EQ(*env::get("VELORIN_T_C"), "kept");
}

}  // namespace
}  // namespace velorin
