// The rows of one SELECT, one at a time, whichever engine answers it: a
// SQLite Statement is one, and so are PostgreSQL's results (pgstore/).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvex::store {

class Rows {
public:
    virtual ~Rows() = default;
    // True while there is a row to read.
    virtual bool Step() = 0;
    virtual std::int64_t Int(int column) const = 0;
    virtual std::optional<std::int64_t> OptionalInt(int column) const = 0;
    virtual std::string Text(int column) const = 0;
};

}  // namespace korvex::store
