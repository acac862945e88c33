/*
 * Wraps a SQLite connection, its prepared statements and its transactions in objects that release
 * them on destruction. Connection::Check lets the three success codes pass and turns other results
 * into a StoreError with a sentence about the file. A Statement is prepared once, bound by 1-based
 * index, stepped row by row and read by 0-based column. Statements and transactions hold a
 * reference to their connection, so they must be destroyed before it.
 */
#include "store/sqlite.h"

#include <sqlite3.h>

#include "protocol/utf8_path.h"

namespace korvex::store {

namespace {

std::string FailureSentence(const std::filesystem::path &file, int result, const char *detail) {
    const std::string name = Utf8Name(file);
    // An extended code carries its primary code in the low byte: 526 (SQLITE_CANTOPEN_ISDIR) &
    // 0xff is 14, SQLITE_CANTOPEN. Without the mask the cases would miss the extended codes that
    // the constructor turns on.
    switch (result & 0xff) {
    case SQLITE_FULL:
        return name + ": the disk is full; the last read was not stored";
    case SQLITE_NOTADB:
        return name + " is not a korvex store (not an SQLite database)";
    case SQLITE_CANTOPEN:
        return name + " cannot be opened: " + detail;
    case SQLITE_READONLY:
        return name + " cannot be written: " + detail;
    default:
        return name + ": " + detail;
    }
}

}  // namespace

Connection::Connection(const std::filesystem::path &file, bool writable) : file_(file) {
    const int flags = writable ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    // Under NOMUTEX SQLite does not lock the connection itself, so two threads must not use one
    // connection at the same time.
    const int result = sqlite3_open_v2(Utf8Name(file).c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (result != SQLITE_OK) {
        const std::string sentence = FailureSentence(file_, result, sqlite3_errstr(result));
        // When a constructor throws, its destructor does not run, and SQLite usually hands out a
        // handle even if opening fails, so it is closed here.
        sqlite3_close(db_);
        throw StoreError(sentence);
    }
    sqlite3_extended_result_codes(db_, 1);
    // Only for the moments a checkpoint or a recovery holds the file: there
    // is one writer at a time, so nothing waits in a circle.
    sqlite3_busy_timeout(db_, 2000);
}

Connection::~Connection() { sqlite3_close(db_); }

void Connection::Check(int result) const {
    if (result == SQLITE_OK || result == SQLITE_ROW || result == SQLITE_DONE) return;
    throw StoreError(FailureSentence(file_, result, sqlite3_errmsg(db_)));
}

void Connection::Execute(std::string_view sql) {
    Check(sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, nullptr));
}

std::int64_t Connection::PragmaInt(std::string_view pragma) {
    Statement statement(*this, "PRAGMA " + std::string(pragma));
    return statement.Step() ? statement.Int(0) : 0;
}

std::int64_t Connection::Changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }

Statement::Statement(Connection &connection, std::string_view sql) : connection_(connection) {
    // The length is passed because a string_view need not end in a zero byte.
    connection_.Check(sqlite3_prepare_v3(connection_.Handle(), sql.data(), static_cast<int>(sql.size()),
                                         SQLITE_PREPARE_PERSISTENT, &statement_, nullptr));
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement &Statement::Bind(int index, std::int64_t value) {
    connection_.Check(sqlite3_bind_int64(statement_, index, value));
    return *this;
}

Statement &Statement::Bind(int index, std::optional<std::int64_t> value) {
    if (value) return Bind(index, *value);
    connection_.Check(sqlite3_bind_null(statement_, index));
    return *this;
}

Statement &Statement::Bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go once Bind
    // returns.
    connection_.Check(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                                        SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::Bind(int index, std::optional<double> value) {
    connection_.Check(value ? sqlite3_bind_double(statement_, index, *value) : sqlite3_bind_null(statement_, index));
    return *this;
}

bool Statement::Step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    // Reached after the last row and after a failure alike, so the statement can be stepped again,
    // with its bindings kept.
    sqlite3_reset(statement_);
    connection_.Check(result);
    return false;
}

void Statement::Reset() { sqlite3_reset(statement_); }

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(statement_, column); }

std::optional<std::int64_t> Statement::OptionalInt(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
    return Int(column);
}

std::string Statement::Text(int column) const {
    const auto *text = sqlite3_column_text(statement_, column);
    return text ? std::string(reinterpret_cast<const char *>(text)) : std::string();
}

std::optional<double> Statement::OptionalDouble(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_double(statement_, column);
}

Transaction::Transaction(Connection &connection) : connection_(connection) {
    connection_.Execute("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    // The result is ignored because a destructor must not throw.
    if (open_) sqlite3_exec(connection_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
    // When COMMIT throws, open_ stays true and the destructor still rolls back.
    connection_.Execute("COMMIT");
    open_ = false;
}

}  // namespace korvex::store
