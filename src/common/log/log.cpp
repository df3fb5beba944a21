#include "common/log/log.h"

#include <cstdio>
#include <mutex>

#include "common/log/errors.h"
#include "common/text/time.h"

namespace velorin::log {

namespace {

std::mutex mutex;
std::FILE* file = nullptr;

void write(const char* level, const std::string& message, const std::string& trace = "") {
  std::string line = text::format_log_time(std::chrono::system_clock::now()) + " " + level + " " +
                     message + "\n";
  if (!trace.empty()) line += trace + "\n";
  std::lock_guard lock(mutex);
  std::FILE* out = file ? file : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace

void open(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "a");
  if (!f) throw std::runtime_error("cannot open log file " + path.string());
  std::lock_guard lock(mutex);
  if (file) std::fclose(file);
  file = f;
}

void close() {
  std::lock_guard lock(mutex);
  if (file) std::fclose(file);
  file = nullptr;
}

void info(const std::string& message) { write("INFO", message); }
void warning(const std::string& message) { write("WARNING", message); }
void error(const std::string& message) { write("ERROR", message); }
void error(const std::string& message, std::exception_ptr cause) {
  write("ERROR", message, describe_exception(cause));
}
void error(const std::string& message, const std::exception& cause) {
  write("ERROR", message, describe_exception(cause));
}

}  // namespace velorin::log
