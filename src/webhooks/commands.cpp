#include <iostream>
#include <memory>

#include "webhooks/deliveries.h"
#include "webhooks/routes.h"

namespace velorin::webhooks {

void register_commands(cli::CommandSet& commands) {
  auto batch_size = std::make_shared<int>(50);
  CLI::App* sub = commands.add(
      "process-webhooks", "Run one webhook delivery pass", [batch_size](Context& context) {
        int count = process_webhook_deliveries(context, *batch_size);
        std::cout << "Processed " << count << " webhook delivery attempt(s)." << std::endl;
        return 0;
      });
  sub->add_option("--batch-size", *batch_size, "Deliveries to attempt (1..500)")
      ->check(CLI::Range(1, 500))
      ->capture_default_str();
}

}  // namespace velorin::webhooks
