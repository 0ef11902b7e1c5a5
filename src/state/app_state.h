#pragma once
// AppState: what every command handler that touches the database or the task registry receives.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>

#include "async_task/task_registry.h"
#include "state/db.h"

namespace kestrav {

// The core's error enumeration with its display texts.
struct AppError {
  enum class Kind { Io, PermissionDenied, CryptoAuth, VdirDepth, Database, Pool, Cancelled, NotFound, InvalidRule };
  Kind kind;
  std::string detail;        // the payload's text (first text for InvalidRule)
  std::string detail2;       // second text of InvalidRule
  std::uint32_t number = 0;  // VdirDepth's nesting limit

  static AppError io(std::string m) { return {Kind::Io, std::move(m), {}, 0}; }
  static AppError permission_denied(std::string m) { return {Kind::PermissionDenied, std::move(m), {}, 0}; }
  static AppError crypto_auth() { return {Kind::CryptoAuth, {}, {}, 0}; }
  static AppError vdir_depth(std::uint32_t limit) { return {Kind::VdirDepth, {}, {}, limit}; }
  static AppError database(std::string m) { return {Kind::Database, std::move(m), {}, 0}; }
  static AppError pool(std::string m) { return {Kind::Pool, std::move(m), {}, 0}; }
  static AppError cancelled() { return {Kind::Cancelled, {}, {}, 0}; }
  static AppError not_found(std::string m) { return {Kind::NotFound, std::move(m), {}, 0}; }
  static AppError invalid_rule(std::string a, std::string b) { return {Kind::InvalidRule, std::move(a), std::move(b), 0}; }

  std::string text() const;
};

struct AppState {
  std::shared_ptr<db::Pool> db;
  std::shared_ptr<TaskRegistry> tasks;

  // Opens the pool over the database file, brings the schema up to date and creates an empty
  // task registry.
  static std::expected<AppState, AppError> create(const std::string& db_path);
};

}  // namespace kestrav
