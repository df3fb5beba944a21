#include "scheduler/background.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <thread>

#include "common/log/log.h"

namespace velorin::scheduler {

namespace {

constexpr const char* kFailureLine = "Local background scheduler tick failed";
constexpr long long kDefaultIntervalSeconds = 15;
constexpr long long kMinIntervalSeconds = 5;
// The kernel keeps at most 15 characters of a thread's name.
constexpr size_t kMaxThreadNameLength = 15;

// The thread's own Context, made once and never destroyed: the detached thread may still be
// inside a tick while the server's Context is torn down at process exit.
Context* detached_context(const Context& server) {
  auto* own = new Context;
  own->config = server.config;
  own->pool = std::make_unique<db::Pool>(server.db().url());
  own->clock = server.clock;
  return own;
}

void run_forever(Context* context) {
  std::string name = std::string(kSchedulerThreadName).substr(0, kMaxThreadNameLength);
  pthread_setname_np(pthread_self(), name.c_str());
  for (;;) {
    run_background_iteration(*context);
    std::this_thread::sleep_for(std::chrono::seconds(background_interval_seconds()));
  }
}

}  // namespace

RunStatus run_background_iteration(Context& context) {
  try {
    return guarded_run(context, true, background_tick, kFailureLine).status;
  } catch (...) {
    log::error(kFailureLine, std::current_exception());
    return RunStatus::kFailed;
  }
}

int background_interval_seconds() {
  long long seconds = env::integer("SCHEDULER_INTERVAL_SECONDS", kDefaultIntervalSeconds);
  // The upper bound only keeps the pause representable.
  return static_cast<int>(std::clamp<long long>(seconds, kMinIntervalSeconds, INT_MAX));
}

void start_local_scheduler(Context& context) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  std::thread(run_forever, detached_context(context)).detach();
  log::info("Local background scheduler started; interval=" +
            env::get("SCHEDULER_INTERVAL_SECONDS").value_or("15") + " seconds");
}

}  // namespace velorin::scheduler
