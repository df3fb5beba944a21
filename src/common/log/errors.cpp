#include "common/log/errors.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace velorin {

TracedError::TracedError(const std::string& message) : std::runtime_error(message) {
  void* buffer[48];
  int n = ::backtrace(buffer, 48);
  // Skip this constructor's own frame.
  frames_.assign(buffer + (n > 1 ? 1 : 0), buffer + n);
}

namespace {

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                             std::free);
  return status == 0 && out ? out.get() : name;
}

void append_frames(std::string& out, const std::vector<void*>& frames) {
  if (frames.empty()) return;
  char** symbols = ::backtrace_symbols(frames.data(), static_cast<int>(frames.size()));
  if (!symbols) return;
  for (size_t i = 0; i < frames.size(); ++i) {
    std::string line = symbols[i];
    // "binary(mangled+0x12) [0x...]": demangle the symbol part when there is one.
    auto open = line.find('('), plus = line.find('+', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      std::string mangled = line.substr(open + 1, plus - open - 1);
      line = line.substr(0, open + 1) + demangle(mangled.c_str()) + line.substr(plus);
    }
    out += "\n  at " + line;
  }
  std::free(symbols);
}

void describe_into(std::string& out, const std::exception& e, int depth) {
  if (depth) out += "\nCaused by: ";
  out += "Traceback (most recent call first):";
  if (auto* traced = dynamic_cast<const TracedError*>(&e)) append_frames(out, traced->frames());
  out += "\n" + demangle(typeid(e).name()) + ": " + e.what();
  if (auto* failure = dynamic_cast<const Failure*>(&e); failure && !failure->reason().empty())
    out += "\nReason: " + failure->reason();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    if (depth < 8) describe_into(out, inner, depth + 1);
  } catch (...) {
    out += "\nCaused by: unknown exception";
  }
}

}  // namespace

std::string describe_exception(const std::exception& error) {
  std::string out;
  describe_into(out, error, 0);
  return out;
}

std::string describe_exception(std::exception_ptr error) {
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return describe_exception(e);
  } catch (...) {
    return "Traceback: unknown exception";
  }
}

}  // namespace velorin
