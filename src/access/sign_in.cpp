#include "access/sign_in.h"

#include <iostream>

#include "access/audit.h"
#include "access/guards.h"
#include "common/config/config.h"
#include "common/crypto/passwords.h"
#include "common/http/pages.h"
#include "common/http/session.h"
#include "common/text/strings.h"
#include "model/bootstrap.h"

namespace velorin::access {

namespace {

constexpr const char* kBadSignIn = "Invalid email or password.";

// A hash to verify against when the e-mail is unknown, so every failure costs the same time.
const std::string& decoy_hash() {
  static const std::string hash = crypto::generate_password_hash("velorin-decoy-password");
  return hash;
}

http::Response login_page(http::Request& request) {
  return http::render_page(request, "login.html", Json{{"page_title", "Sign in"}});
}

http::Response login(http::Request& request) {
  std::string email = text::to_lower(text::trim(request.form("email")));
  std::string password = request.form("password");
  db::Transaction tx(request.context().db());
  auto user = find_user_by_email(tx, email);
  bool verified = crypto::check_password_hash(user ? user->password_hash : decoy_hash(), password);
  if (!user || !user->active || !verified) {
    http::session(request).flash("error", kBadSignIn);
    return login_page(request);
  }
  http::Session& s = http::session(request);
  s.clear();  // a session fixed before sign-in does not survive it
  s.set_user_id(user->id);
  audit(tx, Actor{user->id, user->tenant_id}, "login", "Successful login", user->tenant_id);
  tx.commit();
  return http::Response::redirect("/dashboard");
}

http::Response logout(http::Request& request) {
  Actor actor = actor_of(request);
  db::Transaction tx(request.context().db());
  audit(tx, actor, "logout", "User logged out", actor.tenant_id);
  tx.commit();
  http::session(request).clear();
  return http::Response::redirect("/login");
}

}  // namespace

void register_sign_in_routes(http::Router& router) {
  router.get("/login", login_page);
  router.post("/login", login);
  router.post("/logout", login_required(logout));
}

void create_super_admin(Context& context) {
  model::ensure_database_and_tables(context);
  std::string email = text::to_lower(text::trim(env::get_or("BOOTSTRAP_ADMIN_EMAIL", "")));
  std::string password = env::get_or("BOOTSTRAP_ADMIN_PASSWORD", "");
  std::string name = env::get_or("BOOTSTRAP_ADMIN_NAME", "Super Admin");
  if (email.empty() || text::utf8_length(password) < 12)
    throw Failure("Set BOOTSTRAP_ADMIN_EMAIL and BOOTSTRAP_ADMIN_PASSWORD (12+ chars) in .env");
  db::Transaction tx(context.db());
  if (email_in_use(tx, email)) throw Failure("That email already exists");
  try {
    create_user(tx, {std::nullopt, email, name, password, role::kSuperAdmin});
  } catch (const db::DuplicateKey&) {
    throw Failure("That email already exists");  // created by another process meanwhile
  }
  audit(tx, Actor{}, "super_admin_created", email);
  tx.commit();
  std::cout << "Super Admin created." << std::endl;
}

void register_sign_in_commands(cli::CommandSet& commands) {
  commands.add("create-super-admin",
               "Create a super administrator from BOOTSTRAP_ADMIN_EMAIL, BOOTSTRAP_ADMIN_PASSWORD "
               "and BOOTSTRAP_ADMIN_NAME",
               [](Context& context) {
                 create_super_admin(context);
                 return 0;
               });
}

}  // namespace velorin::access
