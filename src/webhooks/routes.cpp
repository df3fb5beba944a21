#include "webhooks/routes.h"

#include <algorithm>

#include "common/api/api.h"
#include "common/db/transaction.h"
#include "webhooks/subscriptions.h"

namespace velorin::webhooks {

namespace {

using api::ApiToken;
using http::Request;
using http::Response;

OrderedJson subscription_json(const Subscription& s, bool with_created_at) {
  OrderedJson out;
  out["id"] = s.id;
  out["name"] = s.name;
  out["url"] = s.url;
  out["events"] = s.events;
  out["active"] = s.active;
  if (with_created_at) out["created_at"] = api::time_z(s.created_at);
  return out;
}

Response list_webhooks(Request& request, const ApiToken& token) {
  db::Transaction tx(request.context().db());
  OrderedJson data = OrderedJson::array();
  for (const auto& s : list_subscriptions(tx, token.tenant_id))
    data.push_back(subscription_json(s, true));
  return api::list(data, false);
}

Response create_webhook(Request& request, const ApiToken& token) {
  Json body = api::body(request);
  auto name = clean_name(body.value("name", Json()));
  auto url = name && !name->empty() ? clean_target_url(body.value("url", Json())) : std::nullopt;
  if (!name || name->empty() || !url) return api::error(400, "name_and_public_https_url_required");
  Json sent_events = body.value("events", Json());
  auto events = parse_event_list(sent_events);
  if (!events)
    return api::error(400, "events_must_be_a_nonempty_array_of_supported_events",
                      {{"supported", supported_events()}});

  std::string secret = generate_webhook_secret();
  db::Transaction tx(request.context().db());
  int64_t id = create_subscription(tx, token.tenant_id, *name, *url, secret, *events,
                                   request.context().now());
  tx.commit();
  OrderedJson out;
  out["id"] = id;
  out["name"] = *name;
  out["url"] = *url;
  out["events"] = sent_events;
  out["secret"] = secret;  // shown this once; only the envelope is stored
  out["active"] = true;
  return Response::json(out, 201);
}

Response update_webhook(Request& request, const ApiToken& token) {
  int64_t id = request.int_param("subscription_id");
  {
    db::Transaction probe(request.context().db());
    if (!find_subscription(probe, token.tenant_id, id)) return api::error(404, "not_found");
  }

  // Everything is validated before anything is written, and without holding a connection while
  // the target's host name is looked up.
  Json body = api::body(request);
  SubscriptionChanges changes;
  if (body.contains("active")) changes.active = text::truthy(body["active"]);  // false, 0, null, "", [] and {} switch it off
  if (body.contains("name")) {
    changes.name = clean_name(body["name"]);
    if (!changes.name) return api::error(400, "invalid_name");
  }
  if (body.contains("url")) {
    changes.url = clean_target_url(body["url"]);
    if (!changes.url) return api::error(400, "public_https_url_required");
  }
  if (body.contains("events")) {
    changes.events = parse_event_list(body["events"]);
    if (!changes.events) return api::error(400, "invalid_events");
  }
  db::Transaction tx(request.context().db());
  update_subscription(tx, id, changes, request.context().now());
  auto updated = find_subscription(tx, token.tenant_id, id);
  tx.commit();
  return Response::json(subscription_json(*updated, false));
}

Response delete_webhook(Request& request, const ApiToken& token) {
  db::Transaction tx(request.context().db());
  int64_t id = request.int_param("subscription_id");
  if (!find_subscription(tx, token.tenant_id, id)) return api::error(404, "not_found");
  SubscriptionChanges changes;
  changes.active = false;
  update_subscription(tx, id, changes, request.context().now());
  tx.commit();
  return Response::json(OrderedJson{{"ok", true}, {"active", false}});
}

Response webhook_deliveries(Request& request, const ApiToken& token) {
  db::Transaction tx(request.context().db());
  int64_t id = request.int_param("subscription_id");
  if (!find_subscription(tx, token.tenant_id, id)) return api::error(404, "not_found");
  int limit = api::limit_query(request, 100, 500);
  OrderedJson data = OrderedJson::array();
  for (const auto& d : list_deliveries(tx, id, limit)) {
    OrderedJson item;
    item["id"] = d.id;
    item["event_id"] = d.event_id;
    item["event_type"] = d.event_type;
    item["status"] = d.status;
    item["attempts"] = d.attempts;
    item["last_status_code"] =
        d.last_status_code ? OrderedJson(*d.last_status_code) : OrderedJson(nullptr);
    item["last_error"] = d.last_error ? OrderedJson(*d.last_error) : OrderedJson(nullptr);
    item["created_at"] = api::time_z(d.created_at);
    item["updated_at"] = api::time_z(d.updated_at);
    data.push_back(std::move(item));
  }
  return api::list(data, false);
}

// Deliveries are posted by the worker, never inside a request.
Response process_webhooks(Request&, const ApiToken&) {
  return api::error(405, "use_worker_command",
                    {{"command", "velorin process-webhooks --batch-size 50"}});
}

}  // namespace

void register_routes(http::Router& router) {
  api::api_route(router, "GET", "/api/v1/webhooks", "webhooks:read", list_webhooks);
  api::api_route(router, "POST", "/api/v1/webhooks", "webhooks:write", create_webhook);
  api::api_route(router, "POST", "/api/v1/webhooks/process", "webhooks:write", process_webhooks);
  api::api_route(router, "PATCH", "/api/v1/webhooks/<int:subscription_id>", "webhooks:write",
                 update_webhook);
  api::api_route(router, "DELETE", "/api/v1/webhooks/<int:subscription_id>", "webhooks:write",
                 delete_webhook);
  api::api_route(router, "GET", "/api/v1/webhooks/<int:subscription_id>/deliveries",
                 "webhooks:read", webhook_deliveries);
}

}  // namespace velorin::webhooks
