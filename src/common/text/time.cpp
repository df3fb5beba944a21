#include "common/text/time.h"

#include <cstdio>
#include <ctime>

namespace velorin {

TimePoint utc_now() {
  return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

Clock system_clock() { return &utc_now; }

namespace text {

namespace {
std::tm to_utc_tm(TimePoint t) {
  std::time_t tt = t.time_since_epoch().count();
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return tm;
}

std::string format_tm(const std::tm& tm, const char* fmt) {
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}
}  // namespace

std::string format_db_time(TimePoint t) { return format_tm(to_utc_tm(t), "%Y-%m-%d %H:%M:%S"); }
std::string format_iso_z(TimePoint t) { return format_tm(to_utc_tm(t), "%Y-%m-%dT%H:%M:%SZ"); }
std::string format_iso(TimePoint t) { return format_tm(to_utc_tm(t), "%Y-%m-%dT%H:%M:%S"); }

std::optional<TimePoint> parse_db_time(std::string_view s) {
  int y, mo, d, h = 0, mi = 0, sec = 0;
  char sep = ' ';
  std::string str(s);
  int n = std::sscanf(str.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &sep, &h, &mi, &sec);
  if (n != 3 && n != 7) return std::nullopt;
  if (n == 7 && sep != ' ' && sep != 'T') return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  using namespace std::chrono;
  auto ymd = year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)};
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec};
}

std::string format_log_time(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[48];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  std::snprintf(buf + n, sizeof buf - n, ",%03d", static_cast<int>(ms));
  return buf;
}

}  // namespace text
}  // namespace velorin
