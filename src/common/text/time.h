// UTC time points as the database stores them ("YYYY-MM-DD HH:MM:SS", naive UTC) and as JSON shows
// them (ISO 8601). A Clock is passed in wherever tests need to control "now".
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velorin {

using TimePoint = std::chrono::sys_seconds;
using Clock = std::function<TimePoint()>;

TimePoint utc_now();
Clock system_clock();

namespace text {

std::string format_db_time(TimePoint t);                 // 2026-01-31 23:59:59
std::optional<TimePoint> parse_db_time(std::string_view s);  // also accepts a 'T' and fractions
std::string format_iso_z(TimePoint t);                   // 2026-01-31T23:59:59Z
std::string format_iso(TimePoint t);                     // 2026-01-31T23:59:59
// Local wall-clock time with milliseconds, as the log writes it: 2026-01-31 23:59:59,123
std::string format_log_time(std::chrono::system_clock::time_point t);

}  // namespace text
}  // namespace velorin
