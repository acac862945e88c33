// Thin RAII over libpq. Every failure becomes a store::StoreError with the
// server's sentence; no message ever carries the connection's password.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pgstore/store_url.h"
#include "store/sqlite.h"

struct pg_conn;
struct pg_result;

namespace korvex::pgstore {

using store::StoreError;

// A parameter in PostgreSQL's text form; nothing is SQL NULL.
using Parameter = std::optional<std::string>;

class Result {
public:
    explicit Result(pg_result *result) : result_(result) {}
    int Rows() const;
    bool IsNull(int row, int column) const;
    std::string Text(int row, int column) const;
    std::int64_t Int(int row, int column) const;
    std::optional<std::int64_t> OptionalInt(int row, int column) const;

private:
    struct Clear {
        void operator()(pg_result *result) const;
    };
    std::unique_ptr<pg_result, Clear> result_;
};

class PgConnection {
public:
    // `url` is a postgresql:// URL or a libpq connection string without a
    // password; the password comes from `password` (read from a file), else
    // libpq's PGPASSWORD or PGPASSFILE (~/.pgpass).
    PgConnection(const std::string &url, const std::optional<std::string> &password);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // Statements without parameters, several at once.
    void Execute(std::string_view sql);
    Result Query(const std::string &sql, const std::vector<Parameter> &parameters = {});
    // A statement prepared once under `name`, run with `parameters`.
    void Prepare(const std::string &name, const std::string &sql);
    Result RunPrepared(const std::string &name, const std::vector<Parameter> &parameters);

    // The database as the user named it, without a password: for messages.
    const std::string &Name() const { return name_; }

private:
    Result Checked(pg_result *result) const;
    [[noreturn]] void Fail(const std::string &what) const;

    std::string name_;
    pg_conn *connection_ = nullptr;
};

// The first line of `file`; throws a StoreError naming the file, never its content.
std::string PasswordFromFile(const std::filesystem::path &file);

// BEGIN ... COMMIT; rolled back when left by an exception.
class PgTransaction {
public:
    explicit PgTransaction(PgConnection &connection);
    ~PgTransaction();
    void Commit();

private:
    PgConnection &connection_;
    bool open_ = true;
};

// A PostgreSQL array literal of numbers or NULLs, for unnest($1::bigint[]).
std::string ArrayText(const std::vector<std::optional<std::int64_t>> &values);

}  // namespace korvex::pgstore
