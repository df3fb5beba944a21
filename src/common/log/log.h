// The application log: one file, one line per record ("2026-01-31 23:59:59,123 LEVEL message"),
// level INFO and above, the trace of an error on further lines. Thread-safe; before the file is
// opened, records go to standard error.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace velorin::log {

void open(const std::filesystem::path& file);
void close();

void info(const std::string& message);
void warning(const std::string& message);
void error(const std::string& message);
// Logs at ERROR with the exception's trace on the following lines.
void error(const std::string& message, std::exception_ptr cause);
void error(const std::string& message, const std::exception& cause);

}  // namespace velorin::log
