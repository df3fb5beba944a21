#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/startup.h"
#include "common/log/log.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_env.h"

namespace velorin::app {
namespace {

namespace fs = std::filesystem;

class SecretKeyTest : public ::testing::Test {
 protected:
  SecretKeyTest() {
    log::open(dir_.path() / "application.log");
    env_.unset("SECRET_KEY");
  }
  ~SecretKeyTest() override { log::close(); }
  std::string log_text() { return test::read_file(dir_.path() / "application.log"); }
  size_t count(const std::string& needle) {
    std::string text = log_text();
    size_t n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
  }

  test::TempDir dir_;
  test::ScopedEnv env_;
  const std::string local_warning_ = "WARNING A local SECRET_KEY file is being used.";
  const std::string ephemeral_warning_ = "WARNING Could not persist local SECRET_KEY.";
};

TEST_F(SecretKeyTest, AConfiguredKeyTouchesNoFile) {
  env_.set("SECRET_KEY", "configured");
  EXPECT_EQ(fix_secret_key(dir_.path()), "configured");
  EXPECT_FALSE(fs::exists(dir_.path() / ".secret_key"));
  EXPECT_EQ(count("SECRET_KEY"), 0u);
}

TEST_F(SecretKeyTest, TheKeyFileIsCreatedOnceAndReused) {
  std::string first = fix_secret_key(dir_.path());
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  fs::path file = dir_.path() / ".secret_key";
  EXPECT_EQ(test::read_file(file), first);  // no line end
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(count(local_warning_), 1u);

  EXPECT_EQ(fix_secret_key(dir_.path()), first);
  EXPECT_EQ(count(local_warning_), 2u);
}

TEST_F(SecretKeyTest, AnUnwritableStorageGivesAnInMemoryKey) {
  std::string key = fix_secret_key("/proc/velorin-no-such-dir");
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(count(ephemeral_warning_), 1u);
  EXPECT_EQ(count(local_warning_), 0u);
}

TEST(Storage, CreatesItsFoldersUnderStorageDir) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("STORAGE_DIR", (dir.path() / "nested" / ".." / "store").string());
  Directories dirs{false, dir.path(), dir.path()};
  fs::path root = prepare_storage(dirs);
  EXPECT_EQ(root, fs::canonical(dir.path()) / "store");
  for (const char* folder : {"attachments", "tenant_files", "logs"}) EXPECT_TRUE(fs::is_directory(root / folder));
}

TEST(Storage, PackagedModeUsesTheApplicationDataFolder) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.unset("STORAGE_DIR");
  env.set("LOCALAPPDATA", dir.path().string());
  fs::path root = prepare_storage({true, dir.path(), dir.path()});
  EXPECT_EQ(root, fs::canonical(dir.path()) / "Velorin" / "storage");
}

TEST(Directories, InstalledLayoutIsPackagedMode) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "templates");
  fs::create_directories(dir.path() / "static");
  Directories packaged = locate_directories(dir.path() / "velorin");
  EXPECT_TRUE(packaged.packaged);
  EXPECT_EQ(packaged.resource_dir, fs::canonical(dir.path()));
  Directories source = locate_directories(dir.path() / "elsewhere" / "velorin");
  EXPECT_FALSE(source.packaged);
  EXPECT_EQ(source.resource_dir, fs::canonical(test::source_dir()));
}

TEST(BootstrapErrors, AreClassifiedByTheirText) {
  EXPECT_EQ(classify_bootstrap_error("(1045, \"Access denied for user 'x'@'localhost'\")").rfind(
                "MySQL authentication failed.", 0), 0u);
  EXPECT_EQ(classify_bootstrap_error("(1049, \"Unknown database 'x'\")").rfind(
                "The configured MySQL database does not exist.", 0), 0u);
  EXPECT_EQ(classify_bootstrap_error("(2002, \"Can't connect\")"),
            "Automatic database/table bootstrap failed: (2002, \"Can't connect\"). Check DATABASE_URL, "
            "MySQL availability, and database privileges.");
  EXPECT_EQ(server_startup_message("(1045, \"denied\")").rfind("Database login failed.", 0), 0u);
  std::string long_error(800, 'e');
  EXPECT_EQ(server_startup_message(long_error),
            "Database startup failed. Check DATABASE_URL in .env, confirm MySQL is running, and ensure the "
            "database/user permissions are correct. Original error: " + std::string(500, 'e'));
}

}  // namespace
}  // namespace velorin::app
