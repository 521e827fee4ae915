/*
 * Wraps an SQLite connection, its prepared statements and its transactions in owning types that
 * turn SQLite's result codes into error texts. A statement comes from prepare, takes its values
 * through bind and is moved on by step or run; its columns are read while step has given a row,
 * and reset readies it for new values. The plain column readers let SQLite convert the value,
 * while the get_ readers fail on a type they do not expect. A transaction that was not committed
 * is rolled back when it is destroyed.
 */
#include "velto/db.h"

#include <fmt/format.h>

namespace velto {

Result<Db> Db::open(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can hand back a connection even when opening fails, so the message is copied out
    // before that connection is closed; closing a null one does nothing.
    std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close(raw);
    return fail(msg);
  }
  // Later failures then carry the precise code, such as SQLITE_CONSTRAINT_UNIQUE (2067) in place
  // of the general SQLITE_CONSTRAINT (19).
  sqlite3_extended_result_codes(raw, 1);
  return Db(raw);
}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Db::~Db() {
  // With statements still unfinalized, sqlite3_close_v2 puts off the real close until the last of
  // them is finalized, so a Stmt may outlive its Db.
  if (db_) sqlite3_close_v2(db_);
}

std::string Db::errmsg() const { return db_ ? sqlite3_errmsg(db_) : "database is not open"; }

Status Db::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a view may lack. It runs the statements of the
  // text in turn and stops at the first that fails; outside a transaction the earlier ones stay in
  // effect.
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return fail(msg);
  }
  return {};
}

Result<Stmt> Db::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  // Only the first statement of the text is compiled; whatever follows it is not reported.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s);
    return fail(errmsg());
  }
  // Blank text or a lone comment compiles without an error but gives no statement.
  if (!s) return fail("empty statement");
  return Stmt(s);
}

Result<int64_t> Db::execute(std::string_view sql) {
  auto st = prepare(sql);
  if (!st) return fail(st.error());
  return st->run();
}

Status Db::set_busy_timeout(int ms) {
  if (sqlite3_busy_timeout(db_, ms) != SQLITE_OK) return fail(errmsg());
  return {};
}

int64_t Db::changes() const { return sqlite3_changes64(db_); }
int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
// SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK, including a
// rollback it makes by itself after some errors.
bool Db::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

Stmt& Stmt::operator=(Stmt&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    bind_error_ = std::move(other.bind_error_);
  }
  return *this;
}

Stmt::~Stmt() {
  if (stmt_) sqlite3_finalize(stmt_);
}

// Keeps the first failure only, so that binds can be chained without a check on each; step then
// refuses to run the statement until reset clears the error.
void Stmt::note_bind(int rc) {
  if (rc != SQLITE_OK && bind_error_.empty()) bind_error_ = sqlite3_errmsg(sqlite3_db_handle(stmt_));
}

Stmt& Stmt::bind(int index, std::nullptr_t) {
  note_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}
Stmt& Stmt::bind(int index, int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}
Stmt& Stmt::bind(int index, double value) {
  note_bind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}
Stmt& Stmt::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's text may go away after
  // the call.
  note_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}
// SQLite keeps the pointer and makes no copy: the text must stay alive and unchanged until the
// parameter is bound again, reset clears it or the statement is finalized.
Stmt& Stmt::bind_borrowed(int index, std::string_view value) {
  // A null pointer would bind NULL; an empty text stays text.
  note_bind(sqlite3_bind_text64(stmt_, index, value.data() ? value.data() : "", value.size(), SQLITE_STATIC,
                                SQLITE_UTF8));
  return *this;
}
Stmt& Stmt::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind(index, nullptr);
}
Stmt& Stmt::bind(int index, const std::optional<int64_t>& value) {
  return value ? bind(index, *value) : bind(index, nullptr);
}
Stmt& Stmt::bind(int index, const std::optional<double>& value) {
  return value ? bind(index, *value) : bind(index, nullptr);
}

Result<bool> Stmt::step() {
  if (!bind_error_.empty()) return fail(bind_error_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
}

// Steps to the end and discards any rows. The count is the connection's, from its latest INSERT,
// UPDATE or DELETE, so after another kind of statement it still shows the earlier one's.
Result<int64_t> Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return fail(r.error());
    if (!*r) break;
  }
  return sqlite3_changes64(sqlite3_db_handle(stmt_));
}

Status Stmt::reset() {
  // The code returned here only repeats the failure of the last step, which step has already
  // reported, so it is not passed on.
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the bound values; clearing them makes a parameter not bound again NULL,
  // and lets go of borrowed texts.
  sqlite3_clear_bindings(stmt_);
  bind_error_.clear();
  return {};
}

int Stmt::column_count() const { return sqlite3_column_count(stmt_); }
int Stmt::column_type(int i) const { return sqlite3_column_type(stmt_, i); }

// The view points into SQLite's memory and ends with the next step, reset or finalize, or a
// conversion of the column. The text is asked for before its size, so that the size is that of the
// UTF-8 form. NULL gives an empty view, the same as an empty text; is_null tells them apart.
std::string_view Stmt::text_view(int i) const {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  if (!p) return {};
  return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
}
std::string Stmt::text(int i) const { return std::string(text_view(i)); }
// Text is borrowed as in text_view. For a real, a blob or NULL only the type is filled in.
Stmt::Cell Stmt::cell(int i) const {
  // The column's value is read without the statement's checks on each call; a connection is
  // used by one thread at a time, which is all an unprotected value asks.
  sqlite3_value* v = sqlite3_column_value(stmt_, i);
  Cell out{sqlite3_value_type(v), {}};
  if (out.type == SQLITE_TEXT) {
    auto p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    if (p) out.text = std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v)));
  } else if (out.type == SQLITE_INTEGER) {
    out.integer = sqlite3_value_int64(v);
  }
  return out;
}
std::optional<std::string> Stmt::opt_text(int i) const {
  if (is_null(i)) return std::nullopt;
  return text(i);
}
int64_t Stmt::int64(int i) const { return sqlite3_column_int64(stmt_, i); }
std::optional<int64_t> Stmt::opt_int64(int i) const {
  if (is_null(i)) return std::nullopt;
  return int64(i);
}
double Stmt::real(int i) const { return sqlite3_column_double(stmt_, i); }
std::optional<double> Stmt::opt_real(int i) const {
  if (is_null(i)) return std::nullopt;
  return real(i);
}

namespace {
const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}
}  // namespace

// For a text in column 2 named "size" this gives "Invalid column type Text at index: 2, name:
// size"; the index counts from 0.
std::string Stmt::type_error(int i) const {
  const char* name = sqlite3_column_name(stmt_, i);
  return fmt::format("Invalid column type {} at index: {}, name: {}", type_name(column_type(i)), i,
                     name ? name : "");
}

Result<std::string> Stmt::get_text(int i) const {
  if (column_type(i) != SQLITE_TEXT) return fail(type_error(i));
  return text(i);
}
Result<std::optional<std::string>> Stmt::get_opt_text(int i) const {
  int t = column_type(i);
  if (t == SQLITE_NULL) return std::optional<std::string>{};
  if (t != SQLITE_TEXT) return fail(type_error(i));
  return std::optional<std::string>{text(i)};
}
Result<int64_t> Stmt::get_int64(int i) const {
  if (column_type(i) != SQLITE_INTEGER) return fail(type_error(i));
  return int64(i);
}
Result<std::optional<int64_t>> Stmt::get_opt_int64(int i) const {
  int t = column_type(i);
  if (t == SQLITE_NULL) return std::optional<int64_t>{};
  if (t != SQLITE_INTEGER) return fail(type_error(i));
  return std::optional<int64_t>{int64(i)};
}
Result<double> Stmt::get_real(int i) const {
  int t = column_type(i);
  // Integers are accepted too, so a stored 3 reads as 3.0; a text such as "3" is still refused.
  if (t != SQLITE_INTEGER && t != SQLITE_FLOAT) return fail(type_error(i));
  return real(i);
}
Result<std::optional<double>> Stmt::get_opt_real(int i) const {
  int t = column_type(i);
  if (t == SQLITE_NULL) return std::optional<double>{};
  if (t != SQLITE_INTEGER && t != SQLITE_FLOAT) return fail(type_error(i));
  return std::optional<double>{real(i)};
}

Result<std::string> Stmt::get_blob(int i) const {
  if (column_type(i) != SQLITE_BLOB) return fail(type_error(i));
  auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
  if (!p) return std::string();  // a zero-length blob has no pointer
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
}
Result<std::optional<std::string>> Stmt::get_opt_blob(int i) const {
  if (column_type(i) == SQLITE_NULL) return std::optional<std::string>{};
  auto b = get_blob(i);
  if (!b) return fail(b.error());
  return std::optional<std::string>{std::move(*b)};
}

// `kind` is the whole opening statement, such as "BEGIN IMMEDIATE". The transaction keeps a
// pointer to `db`, which must therefore stay in place until the transaction has ended.
Result<Transaction> Transaction::begin(Db& db, std::string_view kind) {
  auto r = db.exec(kind);
  if (!r) return fail(r.error());
  return Transaction(&db);
}

Transaction::~Transaction() { rollback(); }

Status Transaction::commit() {
  if (!db_) return fail("transaction already ended");
  auto r = db_->exec("COMMIT");
  if (!r) return r;  // still open: the destructor rolls back
  db_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (db_) {
    // After some errors, such as a full disk, SQLite may already have rolled back by itself, and a
    // ROLLBACK would then fail. After a commit db_ is null, so the destructor's call does nothing.
    if (db_->in_transaction()) (void)db_->exec("ROLLBACK");
    db_ = nullptr;
  }
}

// Doubles each quote inside the name, so a"b becomes "a""b" and the name cannot end the quoting
// early.
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace velto
