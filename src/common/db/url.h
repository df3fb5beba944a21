// Database URLs: "backend[+driver]://user:password@host[:port]/database?option=value".
// User and password are URL-decoded. Options understood: charset, unix_socket, connect_timeout.
#pragma once

#include <map>
#include <string>

namespace velorin::db {

struct Url {
  std::string backend;  // "mysql", "mariadb", ...
  std::string driver;   // after the '+', informative only
  std::string user;
  std::string password;
  std::string host = "127.0.0.1";
  unsigned port = 0;  // 0: the default port
  std::string database;
  std::map<std::string, std::string> options;

  // Throws std::invalid_argument with a readable text (never echoing the password).
  static Url parse(const std::string& text);
  // The same server without a database name.
  Url without_database() const;
  std::string option(const std::string& name, const std::string& fallback = "") const;
  // The URL with the password hidden, for messages.
  std::string redacted() const;
};

}  // namespace velorin::db
