/*
 * Turns a typed word into a duration or a point in time. ParseDuration stands alone, reading a
 * count and a one-letter unit. ParseTime goes through ReadParts, which checks the date, lets
 * ReadClock take an optional time of day and gives what is left to ReadOffset, so stray trailing
 * characters are refused there. The helpers report failure by -1, npos or false, and the two
 * parsers turn that into an exception. A given offset leads to UtcSeconds, a missing one to mktime
 * and the local time zone.
 */
#include "store/time_arguments.h"

#include <cctype>
#include <charconv>
#include <ctime>
#include <stdexcept>
#include <string>

namespace korvex::store {

namespace {

// The digits at `at`, exactly `count` of them, or -1.
int Digits(std::string_view word, std::size_t at, std::size_t count) {
    if (at + count > word.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(word[i]))) return -1;
        value = value * 10 + (word[i] - '0');
    }
    return value;
}

struct Parts {
    std::tm fields{};
    int milliseconds = 0;
    std::optional<int> offsetMinutes;  // from UTC; nothing for local time
};

// Reads "HH:MM[:SS[.mmm]]" from `at`; returns where it ended, or npos.
std::size_t ReadClock(std::string_view word, std::size_t at, Parts &parts) {
    const int hour = Digits(word, at, 2), minute = Digits(word, at + 3, 2);
    // The digit checks come first: once the minute has been read, word has at least at + 5
    // characters, so word[at + 2] is within it.
    if (hour < 0 || minute < 0 || word[at + 2] != ':' || hour > 23 || minute > 59) return std::string_view::npos;
    parts.fields.tm_hour = hour;
    parts.fields.tm_min = minute;
    at += 5;
    if (at < word.size() && word[at] == ':') {
        const int second = Digits(word, at + 1, 2);
        if (second < 0 || second > 60) return std::string_view::npos;
        parts.fields.tm_sec = second;
        at += 3;
        if (at < word.size() && word[at] == '.') {
            // Exactly three digits: .250 gives 250, while .25 fails and .2500 leaves a 0 that
            // ReadOffset refuses.
            const int milliseconds = Digits(word, at + 1, 3);
            if (milliseconds < 0) return std::string_view::npos;
            parts.milliseconds = milliseconds;
            at += 4;
        }
    }
    return at;
}

bool ReadOffset(std::string_view rest, Parts &parts) {
    if (rest.empty()) return true;
    if (rest == "Z") {
        parts.offsetMinutes = 0;
        return true;
    }
    const int hours = Digits(rest, 1, 2), minutes = Digits(rest, 4, 2);
    if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':' || hours < 0 || minutes < 0)
        return false;
    // The sign covers hours and minutes together: -05:30 gives -(5 * 60 + 30) = -330.
    parts.offsetMinutes = (rest[0] == '-' ? -1 : 1) * (hours * 60 + minutes);
    return true;
}

bool ReadParts(std::string_view word, Parts &parts) {
    const int year = Digits(word, 0, 4), month = Digits(word, 5, 2), day = Digits(word, 8, 2);
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || word[4] != '-' || word[7] != '-')
        return false;
    parts.fields.tm_year = year - 1900;
    parts.fields.tm_mon = month - 1;
    parts.fields.tm_mday = day;
    std::size_t at = 10;
    if (at < word.size() && (word[at] == 'T' || word[at] == ' ')) {
        at = ReadClock(word, at + 1, parts);
        if (at == std::string_view::npos) return false;
    }
    return ReadOffset(word.substr(at), parts);
}

// The calendar fields as UTC, as timegm reads them (days past a month's end
// roll over into the next), in standard C++ since Windows has no timegm.
std::time_t UtcSeconds(const std::tm &fields) {
    using namespace std::chrono;
    const year_month_day date{year(fields.tm_year + 1900), month(static_cast<unsigned>(fields.tm_mon + 1)),
                              day(static_cast<unsigned>(fields.tm_mday))};
    const auto time = sys_days(date) + hours(fields.tm_hour) + minutes(fields.tm_min) + seconds(fields.tm_sec);
    return static_cast<std::time_t>(time.time_since_epoch().count());
}

}  // namespace

std::chrono::milliseconds ParseDuration(std::string_view name, std::string_view word) {
    const std::string problem = std::string(name) + " takes a whole number with a unit: s, m, h, d or w (e.g. 90d), not " +
                                std::string(word);
    long long count = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), count);
    // Exactly one character must follow the digits: for 90d, end points at the d and end + 1 is
    // the word's end. 90 and 90dd fail, as do 0d, -5d and a count too large for long long.
    if (error != std::errc() || count < 1 || end + 1 != word.data() + word.size()) throw std::invalid_argument(problem);
    using namespace std::chrono;
    switch (*end) {
    case 's': return seconds(count);
    case 'm': return minutes(count);
    case 'h': return hours(count);
    // Days and weeks are fixed spans, whatever daylight saving does: 2w is 336 hours, or
    // 1,209,600,000 ms.
    case 'd': return hours(24) * count;
    case 'w': return hours(24 * 7) * count;
    default: throw std::invalid_argument(problem);
    }
}

reader::ReadingTime ParseTime(std::string_view name, std::string_view word) {
    Parts parts;
    if (word.size() < 10 || !ReadParts(word, parts))
        throw std::invalid_argument(std::string(name) + " takes " + std::string(kTimeForms) + ", not " +
                                    std::string(word));
    std::time_t seconds = 0;
    if (parts.offsetMinutes) {
        // Local time minus its offset is UTC: 12:00+02:00 gives 12:00 - 120 min = 10:00 UTC.
        seconds = UtcSeconds(parts.fields) - static_cast<std::time_t>(*parts.offsetMinutes) * 60;
    } else {
        // -1 makes mktime work out whether daylight saving applies on that date; the 0 left by
        // fields{} would declare standard time and shift summer times.
        parts.fields.tm_isdst = -1;
        seconds = std::mktime(&parts.fields);
    }
    return reader::ReadingTime(std::chrono::seconds(seconds) + std::chrono::milliseconds(parts.milliseconds));
}

}  // namespace korvex::store
