// Database errors. The text of an Error reads "(code, "server message")", the form operators and
// start-up messages look for. A DuplicateKey is a unique-constraint violation (1062); a
// ConnectionError means the connection is unusable and was dropped from the pool; a LockConflict
// means a concurrent transaction won the rows.
#pragma once

#include <string>

#include "common/log/errors.h"

namespace velorin::db {

class Error : public TracedError {
 public:
  Error(unsigned code, const std::string& message)
      : TracedError("(" + std::to_string(code) + ", \"" + message + "\")"),
        code_(code),
        message_(message) {}
  unsigned code() const { return code_; }
  // The server's own message, without the code.
  const std::string& message() const { return message_; }

 private:
  unsigned code_;
  std::string message_;
};

class DuplicateKey : public Error {
 public:
  using Error::Error;
};

class ConnectionError : public Error {
 public:
  using Error::Error;
};

// The server chose this transaction as a deadlock victim (1213) or gave up waiting for a row lock
// (1205): another transaction holds the rows, and this one has been (or must be) rolled back.
class LockConflict : public Error {
 public:
  using Error::Error;
};

// True for client and server codes after which the connection cannot be used again.
bool is_connection_error(unsigned code);

}  // namespace velorin::db
