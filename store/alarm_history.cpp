// The store's alarm history: one row per alarm that fired or resolved.
#include <algorithm>
#include <limits>

#include "protocol/utf8_path.h"
#include "store/schema.h"
#include "store/store.h"

namespace korvex::store {
namespace {

// The order is a contract: AlarmOfRow reads these columns by position from 0, and AppendAlarms
// binds them from 1, so column 9, value, is parameter ?10.
constexpr std::string_view kAlarmColumns =
    "time, port_id, rule, port, name, location, kind, channel, state, value, limit_value";

// A missing value stays missing, while a missing limit is read as 0.
AlarmRecord AlarmOfRow(const Statement &row) {
    return {reader::FromEpochMilliseconds(row.Int(0)), row.Text(1), row.Text(2), row.Text(3), row.Text(4), row.Text(5),
            row.Text(6), row.Text(7), row.Text(8), row.OptionalDouble(9), row.OptionalDouble(10).value_or(0)};
}

std::vector<AlarmRecord> AlarmsOf(Statement &select) {
    std::vector<AlarmRecord> alarms;
    while (select.Step()) alarms.push_back(AlarmOfRow(select));
    return alarms;
}

}  // namespace

// The check for writing comes first, so a store open for reading refuses even an empty list.
void Store::AppendAlarms(const std::vector<AlarmRecord> &alarms) {
    if (!writer_) throw StoreError(Utf8Name(File()) + " is open for reading only");
    if (alarms.empty()) return;
    // One transaction spans the whole list, and Commit comes after the last row, so an exception
    // midway skips it.
    Transaction transaction(connection_);
    Statement insert(connection_, "INSERT INTO " + std::string(kAlarmTable) + "(" + std::string(kAlarmColumns) +
                                      ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    for (const AlarmRecord &alarm : alarms) {
        insert.Bind(1, reader::EpochMilliseconds(alarm.time)).Bind(2, alarm.portId).Bind(3, alarm.rule);
        insert.Bind(4, alarm.port).Bind(5, alarm.name).Bind(6, alarm.location).Bind(7, alarm.kind);
        insert.Bind(8, alarm.channel).Bind(9, alarm.state).Bind(10, alarm.value);
        insert.Bind(11, std::optional(alarm.limit)).Step();
    }
    transaction.Commit();
}

std::vector<AlarmRecord> Store::FindAlarms(const Query &query) {
    Statement select(connection_, "SELECT " + std::string(kAlarmColumns) + " FROM " + std::string(kAlarmTable) +
                                      " WHERE time >= ?1 AND time < ?2 ORDER BY time, rowid");
    // The span includes its start and excludes its end, so adjoining spans share no alarm. An open
    // side becomes the extreme 64-bit value, which keeps one SQL text for all cases.
    select.Bind(1, query.from ? reader::EpochMilliseconds(*query.from) : std::numeric_limits<std::int64_t>::min());
    select.Bind(2, query.to ? reader::EpochMilliseconds(*query.to) : std::numeric_limits<std::int64_t>::max());
    std::vector<AlarmRecord> alarms = AlarmsOf(select);
    // Ports are filtered after reading, and each may be given as the port's text or as its id. An
    // empty list keeps all.
    if (!query.ports.empty())
        std::erase_if(alarms, [&query](const AlarmRecord &alarm) {
            return std::ranges::none_of(query.ports, [&alarm](const std::string &port) {
                return port == alarm.port || port == alarm.portId;
            });
        });
    return alarms;
}

// Gives one row per port and rule: fired at 1000 and resolved at 5000 yields just the resolved
// row. The columns must stand in the order of kAlarmColumns, as AlarmOfRow reads them too.
std::vector<AlarmRecord> Store::LatestAlarms() {
    // SQLite takes the bare columns of a max() aggregate from the row with the maximum.
    Statement select(connection_, "SELECT max(time) AS time, port_id, rule, port, name, location, kind, channel, state,"
                                  " value, limit_value FROM " + std::string(kAlarmTable) +
                                      " GROUP BY port_id, rule ORDER BY port_id, rule");
    return AlarmsOf(select);
}

}  // namespace korvex::store
