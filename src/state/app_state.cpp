/*
 * Words the core's errors in Chinese and builds the shared state, handing it out only once the
 * pool is open and the migration has succeeded.
 */
#include "state/app_state.h"

#include <fmt/format.h>

#include "state/schema.h"

namespace kestrav {

std::string AppError::text() const {
  switch (kind) {
    case Kind::Io: return fmt::format("IO 错误: {}", detail);
    case Kind::PermissionDenied: return fmt::format("权限不足，无法访问: {}", detail);
    case Kind::CryptoAuth: return "加密认证失败，密码错误";
    case Kind::VdirDepth: return fmt::format("虚拟目录嵌套深度超过限制 (最大 {} 层)", number);
    case Kind::Database: return fmt::format("数据库错误: {}", detail);
    case Kind::Pool: return fmt::format("连接池错误: {}", detail);
    case Kind::Cancelled: return "任务已取消";
    case Kind::NotFound: return fmt::format("文件不存在: {}", detail);
    case Kind::InvalidRule: return fmt::format("规则表达式无效: {} — {}", detail, detail2);
  }
  // Reached only by a kind outside the enumeration; every named one returns above.
  return {};
}

std::expected<AppState, AppError> AppState::create(const std::string& db_path) {
  auto pool = db::Pool::create(db_path);
  if (!pool) return std::unexpected(AppError::pool(pool.error()));
  {
    // The inner scope returns this connection to the pool before the state is handed out. A failed
    // checkout is a Pool error, a failed migration a Database error.
    auto conn = (*pool)->get();
    if (!conn) return std::unexpected(AppError::pool(conn.error()));
    auto migrated = db::migrate(**conn, db::unix_now());
    if (!migrated) return std::unexpected(AppError::database(migrated.error().message));
  }
  return AppState{std::move(*pool), std::make_shared<TaskRegistry>()};
}

}  // namespace kestrav
