#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "common/db/transaction.h"
#include "tests/support/test_env.h"

namespace velorin::db {
namespace {

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Transaction tx(ctx_->db());
    tx.connection().run("DROP TABLE IF EXISTS scratch");
    tx.connection().run(
        "CREATE TABLE scratch (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(50) NOT NULL, "
        "note TEXT NULL, status VARCHAR(20) NOT NULL DEFAULT 'queued', UNIQUE KEY uq_name (name)) "
        "CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
  }
  test::TestContext ctx_{"", false};
};

TEST_F(DbTest, RoundTripsValuesOfEveryKind) {
  Transaction tx(ctx_->db());
  std::string big(60000, 'x');
  int64_t id = tx.insert("INSERT INTO scratch (name, note) VALUES (?, ?)", "caf\xC3\xA9", big);
  EXPECT_GT(id, 0);
  tx.insert("INSERT INTO scratch (name, note) VALUES (?, ?)", "empty", nullptr);
  tx.commit();

  auto row = tx.query_one("SELECT id, name, note, status, NOW() AS now FROM scratch WHERE id = ?", id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->integer("id"), id);
  EXPECT_EQ(row->str("name"), "caf\xC3\xA9");
  EXPECT_EQ(row->str("note"), big);
  EXPECT_EQ(row->str("status"), "queued");
  EXPECT_TRUE(row->time("now").has_value());
  auto empty = tx.query_one("SELECT note FROM scratch WHERE name = ?", std::string("EMPTY"));
  ASSERT_TRUE(empty);  // the collation ignores letter case
  EXPECT_TRUE(empty->is_null("note"));
}

TEST_F(DbTest, DuplicateKeyIsDistinct) {
  Transaction tx(ctx_->db());
  tx.insert("INSERT INTO scratch (name) VALUES (?)", "one");
  EXPECT_THROW(tx.insert("INSERT INTO scratch (name) VALUES (?)", "ONE"), DuplicateKey);
  try {
    tx.insert("INSERT INTO scratch (nope) VALUES (?)", "x");
    FAIL();
  } catch (const DuplicateKey&) {
    FAIL() << "an unknown column is not a duplicate key";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), 1054u);
  }
}

TEST_F(DbTest, AffectedRowsCountRowsChanged) {
  Transaction tx(ctx_->db());
  int64_t id = tx.insert("INSERT INTO scratch (name) VALUES (?)", "row");
  EXPECT_EQ(tx.execute("UPDATE scratch SET status = ? WHERE id = ?", "queued", id), 0u);
  EXPECT_EQ(tx.execute("UPDATE scratch SET status = ? WHERE id = ?", "sent", id), 1u);
}

TEST_F(DbTest, UncommittedWorkRollsBack) {
  {
    Transaction tx(ctx_->db());
    tx.insert("INSERT INTO scratch (name) VALUES (?)", "ghost");
  }
  Transaction tx(ctx_->db());
  EXPECT_TRUE(tx.query("SELECT id FROM scratch WHERE name = 'ghost'").empty());
}

TEST_F(DbTest, ExactlyOneOfTwoRacingConditionalUpdatesWins) {
  for (int round = 0; round < 25; ++round) {
    int64_t id;
    {
      Transaction tx(ctx_->db());
      id = tx.insert("INSERT INTO scratch (name) VALUES (?)", "race" + std::to_string(round));
      tx.commit();
    }
    std::atomic<int> wins{0};
    std::atomic<int> ready{0};
    auto claim = [&] {
      Transaction tx(ctx_->db());
      tx.query("SELECT 1");  // open the connection before the start line
      ready++;
      while (ready < 2) std::this_thread::yield();
      wins += static_cast<int>(tx.execute(
          "UPDATE scratch SET status = 'processing' WHERE id = ? AND status = 'queued'", id));
      tx.commit();
    };
    std::thread a(claim), b(claim);
    a.join();
    b.join();
    EXPECT_EQ(wins, 1) << "round " << round;
  }
}

TEST_F(DbTest, PoolReplacesAKilledConnection) {
  Pool& pool = ctx_->db();
  int64_t first_id;
  {
    auto lease = pool.acquire();
    first_id = lease->query("SELECT CONNECTION_ID() AS id").front().integer("id");
  }
  test::admin_sql("KILL " + std::to_string(first_id));
  auto lease = pool.acquire();  // pings, finds it dead, connects anew
  int64_t second_id = lease->query("SELECT CONNECTION_ID() AS id").front().integer("id");
  EXPECT_NE(first_id, second_id);
}

TEST_F(DbTest, AThreadHoldingAConnectionGetsASecondOneFromAFullPool) {
  // Both connections of the pool are held by threads that each ask for one more before giving
  // theirs back, as a page rendered inside a route's transaction does.
  Pool pool(ctx_->db().url(), 2);
  std::atomic<int> holding = 0;
  auto nested_reads = [&] {
    auto outer = pool.acquire();
    ++holding;
    while (holding < 2) std::this_thread::yield();
    auto inner = pool.acquire();
    return inner->query("SELECT 1 AS one").front().integer("one");
  };
  auto a = std::async(std::launch::async, nested_reads);
  auto b = std::async(std::launch::async, nested_reads);
  EXPECT_EQ(a.get(), 1);
  EXPECT_EQ(b.get(), 1);
}

TEST(DbUrl, ParsesEveryPart) {
  Url url = Url::parse("mysql+pymysql://us%40er:p%3Ass%2Fw@db.example.com:3307/velo%60rin?charset=utf8mb4");
  EXPECT_EQ(url.backend, "mysql");
  EXPECT_EQ(url.driver, "pymysql");
  EXPECT_EQ(url.user, "us@er");
  EXPECT_EQ(url.password, "p:ss/w");
  EXPECT_EQ(url.host, "db.example.com");
  EXPECT_EQ(url.port, 3307u);
  EXPECT_EQ(url.database, "velo`rin");
  EXPECT_EQ(url.option("charset"), "utf8mb4");
  EXPECT_EQ(url.without_database().database, "");
  EXPECT_EQ(url.redacted().find("p:ss"), std::string::npos);
  EXPECT_THROW(Url::parse("no scheme"), std::invalid_argument);
  EXPECT_THROW(Url::parse("mysql://u@h:99999/db"), std::invalid_argument);
}

}  // namespace
}  // namespace velorin::db
