// Thin RAII over the SQLite C API. Every failure becomes a StoreError whose
// message names the store's file, so that a program can print it as it is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "store/rows.h"

struct sqlite3;
struct sqlite3_stmt;

namespace korvex::store {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Connection {
public:
    Connection(const std::filesystem::path &file, bool writable);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    void Execute(std::string_view sql);
    // Throws a StoreError for any result but SQLITE_OK, SQLITE_ROW and SQLITE_DONE.
    void Check(int result) const;
    std::int64_t PragmaInt(std::string_view pragma);
    std::int64_t Changes() const;
    // The rowid of the last row this connection inserted.
    std::int64_t LastInsertId() const;

    sqlite3 *Handle() const { return db_; }
    const std::filesystem::path &File() const { return file_; }

private:
    std::filesystem::path file_;
    sqlite3 *db_ = nullptr;
};

class Statement : public Rows {
public:
    Statement(Connection &connection, std::string_view sql);
    ~Statement() override;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &Bind(int index, std::int64_t value);
    Statement &Bind(int index, std::optional<std::int64_t> value);
    Statement &Bind(int index, std::string_view text);
    Statement &Bind(int index, std::optional<double> value);
    // True while there is a row to read; resets itself after the last one.
    bool Step() override;
    void Reset();

    std::int64_t Int(int column) const override;
    std::optional<std::int64_t> OptionalInt(int column) const override;
    std::string Text(int column) const override;
    std::optional<double> OptionalDouble(int column) const;

private:
    Connection &connection_;
    sqlite3_stmt *statement_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when left by an exception.
class Transaction {
public:
    explicit Transaction(Connection &connection);
    ~Transaction();
    void Commit();

private:
    Connection &connection_;
    bool open_ = true;
};

}  // namespace korvex::store
