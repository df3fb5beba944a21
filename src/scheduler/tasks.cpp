#include "scheduler/tasks.h"

namespace velorin::scheduler {

TickTasks& tick_tasks() {
  static TickTasks tasks;
  return tasks;
}

}  // namespace velorin::scheduler
