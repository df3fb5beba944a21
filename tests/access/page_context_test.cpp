#include <gtest/gtest.h>

#include "access/appearance.h"
#include "access/notifications.h"
#include "access/roles.h"
#include "common/db/transaction.h"
#include "model/rows.h"
#include "tests/support/app_fixture.h"

namespace velorin::access {
namespace {

class PageContextTest : public test::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    acme_ = test::add_tenant(context(), "acme");
    other_ = test::add_tenant(context(), "other");
    root_ = test::add_user(context(), std::nullopt, "root@example.com", role::kSuperAdmin);
    alice_ = test::add_user(context(), acme_, "alice@acme.test", role::kTenantAdmin);
    bob_ = test::add_user(context(), acme_, "bob@acme.test", role::kViewer);
    carol_ = test::add_user(context(), other_, "carol@other.test", role::kViewer);
  }
  int64_t raise(const Notification& n) {
    db::Transaction tx(context().db());
    int64_t id = notify(tx, n);
    tx.commit();
    return id;
  }
  Json globals_for(int64_t user_id) {
    db::Transaction tx(context().db());
    auto user = find_user(tx, user_id);
    Json g;
    add_notification_context(tx, &*user, g);
    add_appearance_context(tx, &*user, g);
    return g;
  }
  int64_t acme_ = 0, other_ = 0, root_ = 0, alice_ = 0, bob_ = 0, carol_ = 0;
};

TEST_F(PageContextTest, NotificationsFollowTheVisibilityRule) {
  int64_t due = raise({"Reminder due", "Call back", acme_, alice_, "warning", "reminder", "/reminders"});
  raise({"New user feedback", "Idea", std::nullopt, std::nullopt, "info", "feedback", "/feedback/admin"});
  raise({std::string(200, 't'), "b", other_});

  EXPECT_EQ(globals_for(bob_)["unread_notifications"], 1);    // same tenant sees A's reminder
  EXPECT_EQ(globals_for(carol_)["unread_notifications"], 1);  // only her tenant's one
  EXPECT_EQ(globals_for(root_)["unread_notifications"], 3);   // everything
  EXPECT_EQ(globals_for(root_)["recent_notifications"][0]["title"].get<std::string>().size(), 180u);

  auto carol = signed_in("carol@other.test");
  EXPECT_EQ(carol.post("/notifications/" + std::to_string(due) + "/read")->status, 404);
  auto bob = signed_in("bob@acme.test");
  auto res = bob.post("/notifications/" + std::to_string(due) + "/read", {{"next", "/dashboard"}});
  EXPECT_EQ(res->get_header_value("Location"), "/dashboard");
  EXPECT_EQ(globals_for(alice_)["unread_notifications"], 0);  // read for everyone who sees it
  // Only paths inside the application are followed.
  for (const char* away : {"//evil.example/", "/\\evil.example", "/\t/evil.example", "https://evil.example"}) {
    res = bob.post("/notifications/" + std::to_string(due) + "/read", {{"next", away}});
    EXPECT_EQ(res->get_header_value("Location"), "/notifications") << away;
  }
}

TEST_F(PageContextTest, MarkAllReadCoversWhatTheUserSees) {
  raise({"One", "b", acme_});
  raise({"Two", "b", std::nullopt, bob_});
  int64_t foreign = raise({"Other", "b", other_});
  auto bob = signed_in("bob@acme.test");
  EXPECT_EQ(bob.post("/notifications/read-all")->get_header_value("Location"), "/notifications");
  EXPECT_NE(bob.get("/notifications")->body.find("Notifications marked as read."), std::string::npos);
  EXPECT_EQ(globals_for(bob_)["unread_notifications"], 0);
  EXPECT_EQ(globals_for(alice_)["unread_notifications"], 0);
  db::Transaction tx(context().db());
  EXPECT_TRUE(tx.query_one("SELECT read_at FROM system_notification WHERE id = ?", foreign)->is_null("read_at"));
}

TEST_F(PageContextTest, AppearanceCascadesFieldByField) {
  auto bob = signed_in("bob@acme.test");
  auto alice = signed_in("alice@acme.test");
  EXPECT_EQ(globals_for(bob_)["appearance"],
            (Json{{"theme", "system"}, {"accent_color", "#4263eb"}, {"font_family", "Inter, Arial, sans-serif"},
                  {"font_size", "medium"}, {"compact_layout", false}}));
  httplib::Params defaults = {{"theme", "dark"}, {"font_size", "large"}, {"accent_color", "#AABBCC"},
                              {"font_family", "Georgia, serif"}, {"compact_layout", "on"},
                              {"tenant_id", std::to_string(other_)}};  // ignored for a tenant admin
  EXPECT_EQ(alice.post("/settings/appearance", defaults)->status, 302);
  EXPECT_EQ(globals_for(bob_)["appearance"]["theme"], "dark");
  EXPECT_EQ(globals_for(carol_)["appearance"]["theme"], "system");

  // Bob's own row wins field by field; a stored "off" counts as a value.
  EXPECT_EQ(bob.post("/preferences", {{"theme", "light"}, {"font_size", "medium"}})->status, 302);
  Json a = globals_for(bob_)["appearance"];
  EXPECT_EQ(a["theme"], "light");
  EXPECT_EQ(a["compact_layout"], false);
  EXPECT_EQ(globals_for(alice_)["appearance"]["theme"], "dark");
  EXPECT_EQ(globals_for(alice_)["appearance"]["accent_color"], "#AABBCC");
  EXPECT_EQ(globals_for(bob_)["user_pref"]["theme"], "light");
  EXPECT_TRUE(globals_for(alice_)["user_pref"].is_null());

  db::Transaction tx(context().db());
  EXPECT_EQ(tx.query_one("SELECT detail FROM audit_log WHERE action = 'appearance_settings_updated'")->str("detail"),
            "tenant=" + std::to_string(acme_));
}

TEST_F(PageContextTest, SuperAdministratorsSkipTheTenantLevel) {
  auto root = signed_in("root@example.com");
  root.post("/settings/appearance", {{"theme", "zerith"}, {"tenant_id", ""}});
  root.post("/settings/appearance", {{"theme", "dark"}, {"tenant_id", std::to_string(acme_)}});
  EXPECT_EQ(globals_for(root_)["appearance"]["theme"], "zerith");
  EXPECT_EQ(globals_for(carol_)["appearance"]["theme"], "zerith");
  EXPECT_EQ(globals_for(bob_)["appearance"]["theme"], "dark");
  auto res = root.post("/settings/appearance", {{"theme", "light"}, {"tenant_id", std::to_string(acme_)}});
  EXPECT_EQ(res->get_header_value("Location"), "/settings/appearance?tenant_id=" + std::to_string(acme_));
}

TEST_F(PageContextTest, TheShellShowsWhereTheUserIsSignedInAndTheUnreadBadge) {
  raise({"Quota reached", "b", acme_});
  raise({"Another", "b", acme_});
  auto page = signed_in("bob@acme.test").get("/dashboard");
  EXPECT_NE(page->body.find("<span class=\"workspace-name\">Tenant acme</span>"), std::string::npos);
  EXPECT_NE(page->body.find("<span class=\"count-badge\" aria-hidden=\"true\">2</span>"), std::string::npos);
  EXPECT_NE(page->body.find("Quota reached"), std::string::npos);
  page = signed_in("root@example.com").get("/dashboard");
  EXPECT_NE(page->body.find("<span class=\"workspace-name\">Platform</span>"), std::string::npos);
}

TEST_F(PageContextTest, OutOfRangeAppearanceValuesAnswer400) {
  auto bob = signed_in("bob@acme.test");
  for (httplib::Params bad : {httplib::Params{{"accent_color", "#abc"}}, httplib::Params{{"accent_color", "4263eb"}},
                              httplib::Params{{"theme", "drak"}}, httplib::Params{{"font_size", "huge"}},
                              httplib::Params{{"font_family", "Comic Sans"}}}) {
    EXPECT_EQ(bob.post("/preferences", bad)->status, 400) << bad.begin()->second;
  }
  db::Transaction tx(context().db());
  EXPECT_TRUE(tx.query("SELECT id FROM user_preference").empty());
  EXPECT_EQ(bob.get("/settings/appearance")->status, 403);
}

TEST_F(PageContextTest, AnonymousPagesGetTheBuiltInContext) {
  auto res = web().get("/login");
  EXPECT_EQ(res->status, 200);
  db::Transaction tx(context().db());
  Json g;
  add_notification_context(tx, nullptr, g);
  EXPECT_EQ(g["unread_notifications"], 0);
  EXPECT_TRUE(g["recent_notifications"].empty());
  EXPECT_EQ(appearance_for(tx, nullptr).theme, "system");
}

}  // namespace
}  // namespace velorin::access
