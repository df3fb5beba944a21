// The error types every subsystem throws. Each captures the call stack where it was raised, so a
// log record of the error can carry its trace.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace velorin {

// Base of our own errors: remembers the frames of the raise site.
class TracedError : public std::runtime_error {
 public:
  explicit TracedError(const std::string& message);
  const std::vector<void*>& frames() const { return frames_; }

 private:
  std::vector<void*> frames_;
};

// A failure whose message is the system's own text, fit to show to the user.
class Failure : public TracedError {
 public:
  explicit Failure(const std::string& message) : TracedError(message) {}
  // Detail for the log only (never shown).
  Failure(const std::string& message, std::string reason)
      : TracedError(message), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// Ends a request with the given HTTP status (404, 403, 400 ...). The body is chosen by the
// handler that catches it; `message` is optional user-facing text.
class HttpError : public TracedError {
 public:
  explicit HttpError(int status, const std::string& message = "")
      : TracedError(message.empty() ? "HTTP " + std::to_string(status) : message),
        status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// The trace lines of an exception: its type, message and, for our own errors, the raise site's
// frames; nested exceptions follow.
std::string describe_exception(std::exception_ptr error);
std::string describe_exception(const std::exception& error);

}  // namespace velorin
