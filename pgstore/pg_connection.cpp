/*
 * Wraps one libpq session: the constructor refuses a URL with a password and connects, and each
 * statement's raw result then goes through Checked, which hands it to an owning Result or frees it
 * and throws a StoreError. Values travel as text in both directions, with a null pointer for a
 * NULL parameter. PgTransaction sends its BEGIN, COMMIT and ROLLBACK over the same connection, so
 * it covers whatever else runs there meanwhile.
 */
#include "pgstore/pg_connection.h"

#include <libpq-fe.h>

#include <fstream>

namespace korvex::pgstore {

namespace {

// A password in the URL would show in `ps` and in every message that names
// the store: refused before anything is sent.
void RefusePasswordIn(const std::string &url) {
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(url.c_str(), &error);
    if (options == nullptr) {
        // libpq's sentence would quote the URL, password and all.
        PQfreemem(error);
        throw StoreError("the PostgreSQL store URL cannot be read");
    }
    bool hasPassword = false;
    // The parser fills in only what the string itself sets, so a password from PGPASSWORD does not
    // count here.
    for (const PQconninfoOption *option = options; option->keyword != nullptr; ++option)
        if (std::string_view(option->keyword) == "password" && option->val != nullptr && *option->val != '\0')
            hasPassword = true;
    PQconninfoFree(options);
    if (hasPassword)
        throw StoreError("the PostgreSQL store URL holds a password, which would show in ps and in messages: "
                         "give it with --store-password-file, PGPASSWORD or PGPASSFILE instead");
}

std::string TrimmedMessage(const char *message) {
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

void Result::Clear::operator()(pg_result *result) const { PQclear(result); }

int Result::Rows() const { return PQntuples(result_.get()); }
bool Result::IsNull(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
// SQL NULL reads as an empty string here; only IsNull tells the two apart.
std::string Result::Text(int row, int column) const { return PQgetvalue(result_.get(), row, column); }
// Needs a value that is not NULL: stoll throws on the empty string libpq gives for one.
// OptionalInt checks first.
std::int64_t Result::Int(int row, int column) const { return std::stoll(PQgetvalue(result_.get(), row, column)); }
std::optional<std::int64_t> Result::OptionalInt(int row, int column) const {
    if (IsNull(row, column)) return std::nullopt;
    return Int(row, column);
}

PgConnection::PgConnection(const std::string &url, const std::optional<std::string> &password) : name_(url) {
    RefusePasswordIn(url);
    // Later keywords win over what the URL expands to.
    const char *keywords[] = {"dbname", "password", "application_name", nullptr};
    // A null password counts as not given, which leaves libpq to look in PGPASSWORD or the
    // password file. The final 1 makes libpq expand the URL passed as dbname.
    const char *values[] = {url.c_str(), password ? password->c_str() : nullptr, "korvex", nullptr};
    connection_ = PQconnectdbParams(keywords, values, 1);
    if (connection_ == nullptr) throw StoreError(name_ + ": out of memory");
    if (PQstatus(connection_) != CONNECTION_OK) {
        // Copied before PQfinish, which frees the message along with the connection.
        const std::string reason = TrimmedMessage(PQerrorMessage(connection_));
        PQfinish(connection_);
        connection_ = nullptr;
        throw StoreError(name_ + ": " + reason);
    }
    // Keeps notices, such as that of CREATE TABLE IF NOT EXISTS for an existing table, off stderr,
    // where libpq prints them by default.
    Execute("SET client_min_messages = warning");
}

PgConnection::~PgConnection() {
    if (connection_ != nullptr) PQfinish(connection_);
}

void PgConnection::Fail(const std::string &what) const {
    throw StoreError(name_ + ": " + what + TrimmedMessage(PQerrorMessage(connection_)));
}

// Takes ownership of `result` on both paths. A null result, as when libpq runs out of memory,
// counts as a failure without a message of its own, so Fail takes the connection's.
Result PgConnection::Checked(pg_result *result) const {
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return Result(result);
    const std::string reason = TrimmedMessage(result != nullptr ? PQresultErrorMessage(result) : nullptr);
    PQclear(result);
    if (reason.empty()) Fail("");
    throw StoreError(name_ + ": " + reason);
}

void PgConnection::Execute(std::string_view sql) { Checked(PQexec(connection_, std::string(sql).c_str())); }

namespace {

// The pointers borrow from `parameters`, which must outlive the libpq call. An empty string stays
// an empty text and does not become NULL.
std::vector<const char *> Values(const std::vector<Parameter> &parameters) {
    std::vector<const char *> values;
    for (const Parameter &parameter : parameters) values.push_back(parameter ? parameter->c_str() : nullptr);
    return values;
}

}  // namespace

Result PgConnection::Query(const std::string &sql, const std::vector<Parameter> &parameters) {
    const std::vector<const char *> values = Values(parameters);
    // Without parameter types the server infers them from the statement; the last 0 asks for
    // results as text, which Text and Int rely on.
    return Checked(PQexecParams(connection_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                nullptr, nullptr, 0));
}

void PgConnection::Prepare(const std::string &name, const std::string &sql) {
    Checked(PQprepare(connection_, name.c_str(), sql.c_str(), 0, nullptr));
}

Result PgConnection::RunPrepared(const std::string &name, const std::vector<Parameter> &parameters) {
    const std::vector<const char *> values = Values(parameters);
    return Checked(PQexecPrepared(connection_, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                  nullptr, 0));
}

std::string PasswordFromFile(const std::filesystem::path &file) {
    std::ifstream in(file);
    std::string line;
    // An empty file fails here, while a blank first line passes as an empty password.
    if (!in || !std::getline(in, line)) throw StoreError(file.string() + ": cannot read the store password");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

PgTransaction::PgTransaction(PgConnection &connection) : connection_(connection) { connection_.Execute("BEGIN"); }

// Catches the StoreError because an exception leaving a destructor would end the program.
PgTransaction::~PgTransaction() {
    if (!open_) return;
    try {
        connection_.Execute("ROLLBACK");
    } catch (const StoreError &) {
        // The connection is gone: so is the transaction.
    }
}

void PgTransaction::Commit() {
    connection_.Execute("COMMIT");
    // Cleared only after COMMIT went through: if it throws, the destructor still sends ROLLBACK.
    open_ = false;
}

std::string ArrayText(const std::vector<std::optional<std::int64_t>> &values) {
    std::string text = "{";
    for (const auto &value : values) {
        // More than the brace means a value came before: 5, nothing, 7 gives "{5,NULL,7}", and no
        // values give "{}".
        if (text.size() > 1) text += ',';
        text += value ? std::to_string(*value) : "NULL";
    }
    return text + "}";
}

}  // namespace korvex::pgstore
