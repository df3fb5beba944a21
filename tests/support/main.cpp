// Test main: initialises the database client library and names the binary's own database.
#include <gtest/gtest.h>
#include <mysql.h>

#include <filesystem>

#include "common/crypto/secrets.h"
#include "tests/support/test_env.h"

int main(int argc, char** argv) {
  mysql_library_init(0, nullptr, nullptr);
  velorin::test::set_binary_name(std::filesystem::path(argv[0]).filename().string());
  velorin::crypto::set_secret_key("test-secret-key");
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  mysql_library_end();
  return status;
}
