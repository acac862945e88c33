/*
 * Reads numbers strictly: the whole word must be one, without a sign, or the parser throws. The
 * parsers share WholeWord, which uses std::from_chars and so does not depend on the locale, and
 * add the range and the message themselves. NearestName serves mistyped names instead, by counting
 * single-character edits.
 */
#include "cli/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace korvex::cli {
namespace {

constexpr int kLargestByte = 255;
// More edits than this and a word is not taken for a mistyped name.
constexpr std::size_t kMostEdits = 2;

// The whole word as a number in `base`, or nothing; never reads a sign.
template <typename Number, typename... Base>
std::optional<Number> WholeWord(std::string_view word, Base... base) {
    Number number{};
    // from_chars accepts a leading minus for floating-point numbers, so signs are refused up
    // front. Trailing characters, as in "12x", and values too large for the type also yield
    // nothing.
    if (word.empty() || word.front() == '-' || word.front() == '+') return std::nullopt;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), number, base...);
    if (error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
    return number;
}

// Levenshtein distance in a single row: when pass i starts, row[j] is the distance from the first
// i - 1 characters of `a` to the first j of `b`, and `diagonal` saves the value about to be
// overwritten. "raed" to "read" gives 2, as a swap counts as two replacements.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

int ParseByte(std::string_view name, std::string_view word) {
    // A bare "0x" is not taken for hex and then fails as decimal at the x.
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    const auto number = hex ? WholeWord<std::uint64_t>(word.substr(2), 16) : WholeWord<std::uint64_t>(word);
    if (!number || *number > kLargestByte)
        throw std::invalid_argument(std::string(name) + " must be a whole number from 0 to 255, in decimal or 0x hex, not " +
                                    std::string(word));
    return static_cast<int>(*number);
}

double ParseSeconds(std::string_view name, std::string_view word, double longest) {
    const std::string range = std::string(name) + " must be a number of seconds from 0 to " +
                              std::to_string(static_cast<long long>(longest)) + ", not " + std::string(word);
    // No lower bound needs testing, since WholeWord refuses signs.
    const auto seconds = WholeWord<double>(word);
    // from_chars also reads "nan" and "inf"; neither is a time.
    if (!seconds || !std::isfinite(*seconds) || *seconds > longest) throw std::invalid_argument(range);
    return *seconds;
}

unsigned ParseCount(std::string_view name, std::string_view word) {
    const auto count = WholeWord<std::uint64_t>(word);
    // Tested before the cast, which would turn 4294967296 into 0 where unsigned has 32 bits.
    if (!count || *count < 1 || *count > std::numeric_limits<unsigned>::max())
        throw std::invalid_argument(std::string(name) + " must be a whole number of at least 1, not " +
                                    std::string(word));
    return static_cast<unsigned>(*count);
}

std::optional<std::string_view> NearestName(std::string_view word, std::span<const std::string_view> names) {
    std::optional<std::string_view> nearest;
    // Starting at 3 admits distances up to 2; on a tie the earlier name stays.
    std::size_t fewestEdits = kMostEdits + 1;
    for (const std::string_view name : names) {
        if (const std::size_t edits = EditDistance(word, name); edits < fewestEdits) {
            fewestEdits = edits;
            nearest = name;
        }
    }
    return nearest;
}

}  // namespace korvex::cli
