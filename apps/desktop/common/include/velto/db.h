// Small RAII wrapper over the SQLite C API: one connection (Db), its prepared statements
// (Stmt) and a rollback-unless-committed transaction guard. A Db is never used by two
// threads at once; holders that share one put it behind a mutex.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velto/result.h"

namespace velto {

class Stmt;

class Db {
 public:
  // Opens with sqlite3_open_v2; the error is SQLite's text alone.
  static Result<Db> open(const std::string& path, int flags);

  Db() = default;
  Db(Db&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  sqlite3* handle() const { return db_; }
  bool is_open() const { return db_ != nullptr; }
  std::string errmsg() const;

  // Runs a batch of statements; the error is SQLite's text alone.
  Status exec(std::string_view sql);
  // Prepares one statement; the error is SQLite's text alone.
  Result<Stmt> prepare(std::string_view sql);
  // Prepares, binds nothing, steps to the end; gives the rows changed.
  Result<int64_t> execute(std::string_view sql);
  // Prepares, binds the arguments to ?1, ?2, … in order, steps to the end; gives the rows
  // changed. The error is SQLite's text alone (a failed bind's included).
  template <class A0, class... A>
  Result<int64_t> execute(std::string_view sql, const A0& first, const A&... rest);

  Status set_busy_timeout(int ms);
  int64_t changes() const;
  int64_t last_insert_rowid() const;
  bool in_transaction() const;

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Stmt {
 public:
  Stmt() = default;
  Stmt(Stmt&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), bind_error_(std::move(other.bind_error_)) {}
  Stmt& operator=(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Binds by 1-based index. The first failing bind is kept and reported by step().
  Stmt& bind(int index, std::nullptr_t);
  Stmt& bind(int index, int64_t value);
  Stmt& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Stmt& bind(int index, bool value) { return bind(index, static_cast<int64_t>(value ? 1 : 0)); }
  Stmt& bind(int index, double value);
  Stmt& bind(int index, std::string_view value);
  Stmt& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Stmt& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Stmt& bind(int index, const std::optional<std::string>& value);
  Stmt& bind(int index, const std::optional<int64_t>& value);
  Stmt& bind(int index, const std::optional<double>& value);

  // Binds every argument in order from index 1.
  template <class... A>
  Stmt& bind_all(const A&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // The same without copying text: every value must outlive the statement's next reset,
  // which clears the bindings. For statements run many times over values already held.
  template <class... A>
  Stmt& bind_all_borrowed(const A&... args) {
    int i = 0;
    (bind_borrowed(++i, args), ...);
    return *this;
  }

  // true: a row is ready; false: done. The error is SQLite's text alone.
  Result<bool> step();
  // Steps to the end; gives the rows changed.
  Result<int64_t> run();
  Status reset();
  std::string bind_error() const { return bind_error_; }

  // Lax column reads: NULL reads as empty / 0 / nullopt.
  int column_count() const;
  int column_type(int i) const;
  bool is_null(int i) const { return column_type(i) == SQLITE_NULL; }
  std::string text(int i) const;
  // The text in place, valid until the next step, reset or read of this column as another type.
  std::string_view text_view(int i) const;
  std::optional<std::string> opt_text(int i) const;
  // The stored type, with a TEXT's bytes in place (valid as text_view's) or an INTEGER's
  // value, in one call into the statement where type and text_view make three: for loops
  // over many rows.
  struct Cell {
    int type = SQLITE_NULL;
    std::string_view text;
    int64_t integer = 0;
  };
  Cell cell(int i) const;
  int64_t int64(int i) const;
  std::optional<int64_t> opt_int64(int i) const;
  double real(int i) const;
  std::optional<double> opt_real(int i) const;

  // Strict reads: the stored type must fit (TEXT for text, INTEGER for integers,
  // INTEGER or REAL for reals); NULL fits only the optional forms.
  Result<std::string> get_text(int i) const;
  Result<std::optional<std::string>> get_opt_text(int i) const;
  Result<int64_t> get_int64(int i) const;
  Result<std::optional<int64_t>> get_opt_int64(int i) const;
  Result<double> get_real(int i) const;
  Result<std::optional<double>> get_opt_real(int i) const;
  // A BLOB's bytes (an empty blob reads as empty); any other stored type is refused.
  Result<std::string> get_blob(int i) const;
  Result<std::optional<std::string>> get_opt_blob(int i) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Db;
  explicit Stmt(sqlite3_stmt* s) : stmt_(s) {}
  void note_bind(int rc);
  Stmt& bind_borrowed(int index, std::string_view value);
  Stmt& bind_borrowed(int index, const std::string& value) { return bind_borrowed(index, std::string_view(value)); }
  Stmt& bind_borrowed(int index, const std::optional<std::string>& value) {
    return value ? bind_borrowed(index, std::string_view(*value)) : bind(index, nullptr);
  }
  template <class T>
  Stmt& bind_borrowed(int index, const T& value) {
    return bind(index, value);
  }
  std::string type_error(int i) const;
  sqlite3_stmt* stmt_ = nullptr;
  std::string bind_error_;
};

template <class A0, class... A>
Result<int64_t> Db::execute(std::string_view sql, const A0& first, const A&... rest) {
  auto st = prepare(sql);
  if (!st) return fail(st.error());
  st->bind_all(first, rest...);
  return st->run();
}

// A transaction that rolls back unless committed.
class Transaction {
 public:
  // kind: "BEGIN", "BEGIN IMMEDIATE" or "BEGIN DEFERRED". Error: SQLite's text.
  static Result<Transaction> begin(Db& db, std::string_view kind = "BEGIN");
  Transaction(Transaction&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();
  Status commit();
  void rollback();

 private:
  explicit Transaction(Db* db) : db_(db) {}
  Db* db_ = nullptr;
};

// An SQL identifier: in double quotes, inner double quotes doubled.
std::string quote_identifier(std::string_view name);

}  // namespace velto
