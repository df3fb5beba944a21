#include "model/schema.h"

#include <stdexcept>

namespace velorin::model {

namespace {

std::vector<Table> build() {
  std::vector<Table> t;

  t.emplace_back("tenant");
  t.back()
      .id()
      .string("name", 180)
      .string("slug", 100).unique()
      .string("status", 24).def("active")
      .string("provider_mode", 24).def("hybrid")
      .integer("default_email_provider_id").null()
      .integer("default_sms_provider_id").null()
      .string("default_modem_port", 100).null()
      .string("timezone", 80).null().def("Africa/Nairobi")
      .integer("max_email_per_contact_30d").null().def(int64_t{3})
      .integer("max_sms_per_contact_7d").null().def(int64_t{2})
      .boolean("ai_enabled").def(int64_t{0})
      .integer("ai_monthly_requests").def(int64_t{0})
      .integer("ai_monthly_limit").def(int64_t{0})
      .datetime("created_at").null().def_now();

  t.emplace_back("user");
  t.back()
      .id()
      .integer("tenant_id").null().fk("tenant").index()
      .string("email", 255).unique()
      .string("full_name", 180)
      .string("password_hash", 255)
      .string("role", 40).def("viewer")
      .boolean("active").def(int64_t{1})
      .datetime("created_at").null().def_now();

  t.emplace_back("provider");
  t.back()
      .id()
      .integer("tenant_id").null().fk("tenant").index()
      .string("name", 120)
      .string("channel", 16)
      .string("kind", 32)
      .text("config_json").def("{}")
      .boolean("enabled").null().def(int64_t{1})
      .boolean("is_default").null().def(int64_t{0})
      .datetime("created_at").null().def_now();

  t.emplace_back("contact");
  t.back()
      .id()
      .integer("tenant_id").fk("tenant").index()
      .string("email", 255).null().index()
      .string("phone", 40).null().index()
      .string("first_name", 120).null()
      .string("last_name", 120).null()
      .string("organization", 180).null()
      .string("interests", 500).null()
      .string("group_name", 180).null().index()
      .string("source", 500).null()
      .string("consent_status", 24).def("unknown")
      .boolean("email_suppressed").null().def(int64_t{0})
      .boolean("sms_suppressed").null().def(int64_t{0})
      .datetime("created_at").null().def_now();

  t.emplace_back("contact_custom_field_definition");
  t.back()
      .id()
      .integer("tenant_id").fk("tenant").index()
      .string("field_key", 80)
      .string("label", 160)
      .string("field_type", 24).def("text")
      .boolean("required").def(int64_t{0})
      .text("options_json").def("[]")
      .boolean("active").def(int64_t{1})
      .datetime("created_at").def_now()
      .datetime("updated_at").def_now().on_update()
      .constraint("uq_contact_custom_field_tenant_key", {"tenant_id", "field_key"});

  t.emplace_back("contact_custom_field_value");
  t.back()
      .id()
      .integer("tenant_id").fk("tenant").index()
      .integer("contact_id").fk("contact").index()
      .integer("field_id").fk("contact_custom_field_definition").index()
      .text("value_json").def("null")
      .datetime("updated_at").def_now().on_update()
      .constraint("uq_contact_custom_field_value", {"contact_id", "field_id"});

  t.emplace_back("contact_group");
  t.back()
      .id()
      .integer("tenant_id").fk("tenant").index()
      .string("name", 160)
      .string("description", 500).null()
      .boolean("is_dynamic").def(int64_t{0})
      .text("rule_json").null().def("{}")
      .datetime("created_at").null().def_now();

  t.emplace_back("message_template");
  t.back()
      .id()
      .integer("tenant_id").fk("tenant").index()
      .string("name", 180)
      .string("channel", 16)
      .string("subject", 255).null()
      .text("body")
      .boolean("is_html").null().def(int64_t{0})
      .datetime("created_at").null().def_now();

  t.emplace_back("template_attachment");
  t.back()
      .id()
      .integer("tenant_id").fk("tenant").index()
      .integer("template_id").fk("message_template").index()
      .string("original_name", 255)
      .string("stored_name", 255).unique()
      .string("mime_type", 120).null()
      .integer("size_bytes")
      .datetime("created_at").null().def_now();

  t.emplace_back("campaign");
  t.back()
      .id()
      .integer("tenant_id").fk("tenant").index()
      .string("name", 180)
      .string("channel", 16)
      .string("group_name", 180).null()
      .string("subject", 255).null()
      .text("body")
      .boolean("is_html").null().def(int64_t{0})
      .integer("provider_id").null()
      .datetime("scheduled_at").null()
      .string("status", 24).def("draft")
      .integer("created_by")
      .datetime("created_at").null().def_now();

  t.emplace_back("message");
  t.back()
      .id()
      .integer("tenant_id").fk("tenant").index()
      .integer("campaign_id").null().fk("campaign").index()
      .integer("contact_id").null().fk("contact").index()
      .integer("provider_id").null()
      .string("channel", 16)
      .string("recipient", 255)
      .string("subject", 255).null()
      .text("body")
      .boolean("is_html").null().def(int64_t{0})
      .string("status", 24).def("queued").index()
      .integer("attempts").null().def(int64_t{0})
      .datetime("next_attempt_at").null().def_now().index()
      .string("provider_message_id", 255).null()
      .text("last_error").null()
      .string("idempotency_key", 128).unique()
      .datetime("created_at").null().def_now()
      .datetime("updated_at").null().def_now().on_update()
      .composite_index({"status", "next_attempt_at"});

  t.emplace_back("attachment");
  t.back()
      .id()
      .integer("campaign_id").null().fk("campaign").index()
      .integer("tenant_id").fk("tenant").index()
      .integer("message_id").null().fk("message").index()
      .string("original_name", 255)
      .string("stored_name", 255).unique()
      .string("mime_type", 120).null()
      .integer("size_bytes")
      .datetime("created_at").null().def_now();

  t.emplace_back("inbox_item");
  t.back()
      .id()
      .integer("tenant_id").fk("tenant").index()
      .string("channel", 16)
      .string("sender", 255)
      .string("recipient", 255).null()
      .string("subject", 255).null()
      .text("body")
      .string("external_id", 255).null()
      .boolean("is_read").null().def(int64_t{0})
      .datetime("received_at").null().def_now()
      .composite_index({"tenant_id", "external_id"});

  t.emplace_back("remote_agent");
  t.back()
      .id()
      .integer("tenant_id").fk("tenant").index()
      .string("name", 160)
      .string("token_hash", 64).unique()
      .string("platform", 40).null().def("unknown")
      .string("status", 24).def("pending")
      .datetime("last_seen").null()
      .text("modem_info").null()
      .boolean("active").def(int64_t{1})
      .datetime("created_at").null().def_now();

  t.emplace_back("remote_agent_job");
  t.back()
      .id()
      .integer("agent_id").fk("remote_agent").index()
      .integer("tenant_id").fk("tenant").index()
      .integer("message_id").fk("message").unique()
      .string("recipient", 80)
      .text("body")
      .string("status", 24).def("queued").index()
      .string("channel", 16).def("sms")
      .string("email_recipient", 255).null()
      .string("subject", 255).null()
      .boolean("is_html").def(int64_t{0})
      .text("result").null()
      .datetime("created_at").null().def_now()
      .datetime("completed_at").null();

  t.emplace_back("system_notification");
  t.back()
      .id()
      .integer("tenant_id").null().fk("tenant").index()
      .integer("user_id").null().fk("user").index()
      .string("title", 180)
      .text("body")
      .string("level", 20).def("info")
      .string("category", 60).def("system")
      .string("target_url", 500).null()
      .datetime("read_at").null()
      .datetime("created_at").null().def_now().index();

  t.emplace_back("audit_log");
  t.back()
      .id()
      .integer("tenant_id").null().index()
      .integer("user_id").null()
      .string("action", 120)
      .text("detail").null()
      .datetime("created_at").null().def_now();

  t.emplace_back("platform_setting");
  t.back()
      .id()
      .string("setting_key", 120).unique()
      .string("setting_value", 500).def("")
      .datetime("updated_at").null().def_now().on_update();

  // One row per held scheduler lease; keeps ticks of several processes apart.
  t.emplace_back("scheduler_lease");
  t.back()
      .id()
      .string("lease_name", 100).unique()
      .string("owner_token", 64)
      .datetime("lease_until").index()
      .datetime("updated_at").def_now();

  // API tokens: only the hash of a raw token is stored.
  t.emplace_back("api_token");
  t.back()
      .id()
      .integer("tenant_id").fk("tenant").index()
      .string("name", 120)
      .string("token_hash", 64).unique()
      .string("scopes", 500).null().def("contacts:read,messages:send,inbox:read,engagement:read")
      .boolean("active").null().def(int64_t{1})
      .datetime("created_at").null().def_now();

  // Outbound webhooks: subscriptions and their durable delivery outbox.
  t.emplace_back("webhook_subscription");
  t.back()
      .id()
      .integer("tenant_id").fk("tenant").index()
      .string("name", 120)
      .string("target_url", 1000)
      .text("secret_enc")
      .text("events_json").def("[]")
      .boolean("active").def(int64_t{1})
      .datetime("created_at").def_now()
      .datetime("updated_at").def_now().on_update();

  t.emplace_back("webhook_delivery");
  t.back()
      .id()
      .integer("subscription_id").fk("webhook_subscription").index()
      .integer("tenant_id").fk("tenant").index()
      .string("event_id", 64).index()
      .string("event_type", 120)
      .text("payload_json")
      .string("status", 20).def("queued").index()
      .integer("attempts").def(int64_t{0})
      .datetime("next_attempt_at").def_now().index()
      .integer("last_status_code").null()
      .string("last_error", 1000).null()
      .datetime("created_at").def_now()
      .datetime("updated_at").def_now().on_update()
      .constraint("uq_webhook_subscription_event", {"subscription_id", "event_id"})
      .composite_index({"status", "next_attempt_at"});

  // Appearance (user preferences; tenant and platform defaults).
  for (const char* name : {"user_preference", "appearance_setting"}) {
    t.emplace_back(name);
    Table& a = t.back();
    a.id();
    if (std::string(name) == "user_preference") a.integer("user_id").fk("user").unique();
    else a.integer("tenant_id").null().fk("tenant").unique();
    a.string("theme", 30).null().def("system")
        .string("accent_color", 20).null().def("#4263eb")
        .string("font_family", 80).null().def("Inter, Arial, sans-serif")
        .string("font_size", 20).null().def("medium")
        .boolean("compact_layout").null().def(int64_t{0})
        .datetime("updated_at").null().def_now().on_update();
  }

  return t;
}

}  // namespace

const std::vector<Table>& schema() {
  static const std::vector<Table> tables = build();
  return tables;
}

const Table& table(const std::string& name) {
  for (const auto& t : schema())
    if (t.name() == name) return t;
  throw std::out_of_range("unknown table " + name);
}

}  // namespace velorin::model
