/*
 * Parses a TOML text and checks it by hand, table by table, into a Site of loggers with their
 * calibrations and alarm rules. One Checker goes through the tree: its small readers turn a node
 * into a value or note a mistake, and the larger steps carry on after most mistakes so that one
 * run reports many. The growth of the shared mistake list also tells the steps whether an alarm or
 * the set of loggers came through whole. Text that does not parse ends the check with a single
 * mistake, and a file that cannot be read never reaches the parser.
 */
#include "site/site_file.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <utility>

#include "protocol/channel_types.h"
#include "reader/port_id.h"
#include "reader/reader.h"
#include "site/duration.h"

namespace korvex::site {
namespace {

// Examples for the mistake text, not the full grammar: ParseDuration takes ms and d as well.
constexpr std::string_view kDurationForm = "a duration such as \"10s\", \"5m\" or \"1h\"";

std::string Quoted(std::string_view text) {
    std::string quoted(1, '"');
    quoted.append(text);
    return quoted += '"';
}

// Joins words for a mistake: three words give "a, b or c", two give "a or b", and one stands
// alone.
std::string Listed(std::initializer_list<std::string_view> words) {
    std::string list;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) list += i + 1 == words.size() ? " or " : ", ";
        list += words.begin()[i];
    }
    return list;
}

std::string ChannelList(const reader::Channels &channels) {
    std::string list;
    for (const std::int32_t channel : channels) list += (list.empty() ? "" : ", ") + std::string(ChannelName(channel));
    return list;
}

// Collects the mistakes of one file while its parts are checked.
class Checker {
public:
    explicit Checker(std::string file) : file_(std::move(file)) {}

    // Takes the beginning of the region as the place of the mistake, so a mistake about a whole
    // table points to where that table starts.
    void Mistake(const toml::source_region &where, std::string what) {
        mistakes_.push_back({file_, where.begin.line, where.begin.column, std::move(what)});
    }

    // Each key of `table` that `known` does not list is a mistake.
    void RejectUnknownKeys(const toml::table &table, std::string_view within,
                           std::initializer_list<std::string_view> known) {
        // The mistake points at the key itself rather than its value, since the key is what has to
        // be corrected.
        for (const auto &[key, node] : table)
            if (std::ranges::find(known, key.str()) == known.end())
                Mistake(key.source(), "unknown key " + Quoted(key.str()) + " " + std::string(within) +
                                          "; expected " + Listed(known));
    }

    // The exact form converts nothing: port = 5 is a mistake, not the text "5". The caller gets
    // nothing back and need not report it again.
    std::optional<std::string> Text(const toml::node &node, std::string_view key) {
        if (const auto text = node.value_exact<std::string>()) return *text;
        Mistake(node.source(), std::string(key) + " must be a string in quotes");
        return std::nullopt;
    }

    // A name or location travels in every record: of a length a collector takes.
    std::string Label(const toml::node &node, std::string text, std::string_view key) {
        // Counts bytes, not characters, so a name with accented letters reaches the limit sooner.
        // The text is returned even when too long; the noted mistake is what marks the site as
        // unsound.
        if (text.size() > reader::kLongestNameOrLocation)
            Mistake(node.source(), std::string(key) + " must be at most " +
                                       std::to_string(reader::kLongestNameOrLocation) + " bytes long");
        return text;
    }

    // Takes integers as well as floats, so gain = 1 is as good as 1.0. TOML can also write inf and
    // nan, which is why the value must be finite.
    std::optional<double> Number(const toml::node &node, std::string_view key) {
        const std::optional<double> number = node.is_number() ? node.value<double>() : std::nullopt;
        if (number && std::isfinite(*number)) return number;
        Mistake(node.source(), std::string(key) + " must be a finite number");
        return std::nullopt;
    }

    // One mistake covers both a value that is not a string and a string that is no duration. A
    // bare 10 is therefore refused just like "10", as neither has a unit.
    std::optional<double> Seconds(const toml::node &node, std::string_view key) {
        const std::optional<std::string> text = node.value_exact<std::string>();
        const std::optional<double> seconds = text ? ParseDuration(*text) : std::nullopt;
        if (!seconds) Mistake(node.source(), std::string(key) + " must be " + std::string(kDurationForm));
        return seconds;
    }

    // Text reports a value that is not a string, and this method an unknown name, so either way
    // there is one mistake. A negative code from ChannelTypeNamed means an unknown name and is not
    // passed on.
    std::optional<std::int32_t> Channel(const toml::node &node, std::string_view key) {
        const std::optional<std::string> text = Text(node, key);
        if (!text) return std::nullopt;
        const std::int32_t channel = ChannelTypeNamed(*text);
        if (channel < 0)
            Mistake(node.source(), Quoted(*text) + " is not a channel; expected one of p, T,p, ACC X, ACC Y, ACC Z, "
                                                   "RH, T,RH, T, Marker, AIN1 or AIN2");
        return channel < 0 ? std::nullopt : std::optional(channel);
    }

    Site CheckSite(const toml::table &root);
    // Moves the list out, so it comes last, once the checks are done.
    std::vector<SiteMistake> TakeMistakes() { return std::move(mistakes_); }

private:
    void CheckInterval(const toml::node &node, Site &site);
    std::optional<SiteLogger> CheckLogger(const toml::table &table);
    reader::Channels CheckChannels(const toml::node &node);
    void CheckCalibrations(const toml::node &node, SiteLogger &logger);
    void CheckAlarms(const toml::node &node, SiteLogger &logger);
    std::optional<alarm::Rule> CheckAlarm(const toml::table &table, const reader::Channels &channels);
    void CheckAcrossLoggers(const toml::array &tables, const std::vector<SiteLogger> &loggers);

    std::string file_;
    // Grows until TakeMistakes empties it. CheckAlarm and CheckSite compare its size before and
    // after a step to learn whether that step found a mistake.
    std::vector<SiteMistake> mistakes_;
};

// The limit itself is allowed: "24h" and "1d" both give 86400 and pass, while "2d" gives 172800
// and leaves the interval unset.
void Checker::CheckInterval(const toml::node &node, Site &site) {
    const std::optional<double> seconds = Seconds(node, "interval");
    if (!seconds) return;
    if (*seconds > kLongestIntervalSeconds) Mistake(node.source(), "interval must be at most a day (\"24h\")");
    else site.intervalSeconds = seconds;
}

// A list of the wrong shape or length gives no channels at all. Otherwise a bad element is
// reported and skipped, and the rest are still read, so two wrong names give two mistakes.
reader::Channels Checker::CheckChannels(const toml::node &node) {
    const toml::array *array = node.as_array();
    if (array == nullptr || array->empty() || array->size() > reader::kDefaultChannels.size()) {
        Mistake(node.source(), "channels must be a list of one to three channels, such as [\"p\", \"RH\", \"T\"]");
        return {};
    }
    reader::Channels channels;
    for (const toml::node &element : *array)
        if (const std::optional<std::int32_t> channel = Channel(element, "a channel")) channels.push_back(*channel);
    return channels;
}

// Needs logger.channels to be settled already, since a calibration for a channel the logger does
// not read is a mistake.
void Checker::CheckCalibrations(const toml::node &node, SiteLogger &logger) {
    const reader::Channels &channels = logger.channels;
    const toml::table *table = node.as_table();
    if (table == nullptr) {
        Mistake(node.source(), "calibration must be a table per channel: [logger.calibration.T]");
        return;
    }
    for (const auto &[key, channelNode] : *table) {
        const std::int32_t channel = ChannelTypeNamed(key.str());
        // No early exit here: offset and gain below are still checked under a wrong channel name,
        // so their mistakes appear in the same run.
        if (channel < 0) Mistake(key.source(), Quoted(key.str()) + " is not a channel");
        else if (std::ranges::find(channels, channel) == channels.end())
            Mistake(key.source(), "channel " + Quoted(key.str()) + " is not read from this logger (it reads " +
                                      ChannelList(channels) + ")");
        const toml::table *factors = channelNode.as_table();
        if (factors == nullptr) {
            Mistake(channelNode.source(), "the calibration of a channel must be a table with offset and gain");
            continue;
        }
        RejectUnknownKeys(*factors, "in a calibration", {"offset", "gain"});
        // Starts from the defaults of Calibration, which stay in place for a key that is left out
        // or has no usable number.
        reader::Calibration calibration;
        if (const toml::node *offset = factors->get("offset"))
            calibration.offset = Number(*offset, "offset").value_or(calibration.offset);
        if (const toml::node *gain = factors->get("gain")) {
            calibration.gain = Number(*gain, "gain").value_or(calibration.gain);
            if (calibration.gain == 0) Mistake(gain->source(), "gain must not be 0: every value would be the offset");
        }
        // An unknown name has no channel type to file the calibration under.
        if (channel >= 0) logger.calibrations[channel] = calibration;
    }
}

// Gives a rule only if the checks after the unknown-key check add no mistake. Port, name and
// location are left for CheckAlarms to fill in.
std::optional<alarm::Rule> Checker::CheckAlarm(const toml::table &table, const reader::Channels &channels) {
    RejectUnknownKeys(table, "in [[logger.alarm]]", {"channel", "above", "below", "hysteresis", "for", "silent_for"});
    const std::size_t mistakesBefore = mistakes_.size();
    alarm::Rule rule;
    // Kept as a node, apart from its code, so that later checks ask whether a channel was written
    // at all. A misspelt channel is then not reported as missing too.
    const toml::node *channel = table.get("channel");
    if (channel != nullptr)
        if (const std::optional<std::int32_t> code = Channel(*channel, "channel")) {
            if (std::ranges::find(channels, *code) == channels.end())
                Mistake(channel->source(), "channel " + Quoted(ChannelName(*code)) +
                                               " is not read from this logger (it reads " + ChannelList(channels) + ")");
            rule.channel = *code;
        }
    // Each limit sets the kind as well: above = -18.0 gives the kind Above with limit -18. If both
    // are present the second overwrites the first, but that rule is dropped for the mistake noted
    // below.
    for (const auto &[word, kind] : {std::pair{"above", alarm::Kind::Above}, std::pair{"below", alarm::Kind::Below}})
        if (const toml::node *node = table.get(word)) {
            // The 0 is a mere filler: Number has noted a mistake by then, so the rule is not
            // returned.
            rule.limit = Number(*node, word).value_or(0);
            rule.kind = kind;
            if (channel == nullptr) Mistake(node->source(), std::string(word) + " needs a channel in the same alarm");
        }
    // Asks for the keys, not for usable numbers, so that above = "hot" gives one mistake about the
    // number and no second one about a missing limit.
    const bool limited = table.contains("above") || table.contains("below");
    if (table.contains("above") && table.contains("below"))
        Mistake(table.source(), "an alarm has above or below, not both: give each its own [[logger.alarm]]");
    if (channel != nullptr && !limited) Mistake(table.source(), "an alarm with a channel needs above or below");
    if (const toml::node *hysteresis = table.get("hysteresis")) {
        rule.hysteresis = Number(*hysteresis, "hysteresis").value_or(0);
        if (rule.hysteresis < 0) Mistake(hysteresis->source(), "hysteresis must not be negative");
    }
    if (const toml::node *delay = table.get("for")) rule.delaySeconds = Seconds(*delay, "for").value_or(0);
    // The silent time goes into the same delaySeconds that "for" uses, so "2m" gives a Silent rule
    // with 120. This is one reason the two keys may not stand together.
    if (const toml::node *silence = table.get("silent_for")) {
        rule.kind = alarm::Kind::Silent;
        rule.delaySeconds = Seconds(*silence, "silent_for").value_or(0);
        if (channel != nullptr || limited || table.contains("for") || table.contains("hysteresis"))
            Mistake(silence->source(), "silent_for is an alarm of its own, without channel, above, below, "
                                       "hysteresis or for");
    }
    // Catches an alarm without any condition, such as an empty table or one with just hysteresis
    // or for.
    if (channel == nullptr && !limited && !table.contains("silent_for"))
        Mistake(table.source(), "an alarm needs channel with above or below, or silent_for");
    // An alarm with several mistakes has reported them all by now; a half-filled rule must not get
    // into the logger.
    if (mistakes_.size() != mistakesBefore) return std::nullopt;
    return rule;
}

// Copies port, name and location into each rule, so CheckLogger must have set them before it calls
// this.
void Checker::CheckAlarms(const toml::node &node, SiteLogger &logger) {
    const toml::array *alarms = node.as_array();
    if (alarms == nullptr || !alarms->is_array_of_tables()) {
        Mistake(node.source(), "alarms must be [[logger.alarm]] tables");
        return;
    }
    // as_table() cannot be null here, since the test above made sure that each element is a table.
    for (const toml::node &table : *alarms)
        if (std::optional<alarm::Rule> rule = CheckAlarm(*table.as_table(), logger.channels)) {
            rule->port = logger.port;
            rule->name = logger.name;
            rule->location = logger.location;
            logger.alarms.push_back(std::move(*rule));
        }
}

// Gives nothing only when the port is unusable. With other mistakes the logger is still returned,
// and the mistake list tells that it is not sound.
std::optional<SiteLogger> Checker::CheckLogger(const toml::table &table) {
    RejectUnknownKeys(table, "in [[logger]]", {"name", "port", "location", "channels", "calibration", "alarm"});
    SiteLogger logger;
    bool sound = true;
    if (const toml::node *port = table.get("port")) {
        const std::optional<std::string> text = Text(*port, "port");
        if (text && text->empty()) Mistake(port->source(), "port must not be empty");
        sound = text && !text->empty();
        logger.port = text.value_or("");
    } else {
        Mistake(table.source(), "a [[logger]] needs a port");
        sound = false;
    }
    if (const toml::node *name = table.get("name")) {
        const std::optional<std::string> text = Text(*name, "name");
        if (text && text->empty()) Mistake(name->source(), "name must not be empty (leave it out to show the port)");
        // A name of the wrong type becomes empty, which passes the length check, so it is reported
        // once.
        logger.name = Label(*name, text.value_or(""), "name");
    }
    if (const toml::node *location = table.get("location"))
        logger.location = Label(*location, Text(*location, "location").value_or(""), "location");
    // The order from here on matters: the defaults first, then the file's own channels, then
    // calibrations and alarms, which are both checked against the result.
    logger.channels = reader::Channels(reader::kDefaultChannels.begin(), reader::kDefaultChannels.end());
    if (const toml::node *channels = table.get("channels")) logger.channels = CheckChannels(*channels);
    if (const toml::node *calibrations = table.get("calibration")) CheckCalibrations(*calibrations, logger);
    if (const toml::node *alarms = table.get("alarm")) CheckAlarms(*alarms, logger);
    if (!sound) return std::nullopt;
    return logger;
}

// What concerns more than one logger: ports and names given twice, more
// loggers than slots, and channels, which one read asks of every logger alike.
void Checker::CheckAcrossLoggers(const toml::array &tables, const std::vector<SiteLogger> &loggers) {
    // Both maps lead to the index of the first logger with that port or name. A failed emplace
    // leaves that entry alone, so a third duplicate is also told of the first.
    std::map<std::string, std::size_t> ids, names;
    // One index serves both lists. That holds because CheckSite calls this only when no logger had
    // a mistake, so none was left out.
    for (std::size_t i = 0; i < loggers.size(); ++i) {
        const toml::table &table = *tables[i].as_table();
        const SiteLogger &logger = loggers[i];
        const auto lineOf = [&](std::size_t index) { return std::to_string(tables[index].source().begin.line); };
        // Compared by PortId, not by the text. The mistake quotes both ports, as two spellings may
        // share one id.
        if (const auto [known, added] = ids.emplace(reader::PortId(logger.port), i); !added)
            Mistake(table.get("port")->source(), "port " + Quoted(logger.port) +
                                                     " is given twice: the logger at line " + lineOf(known->second) +
                                                     " has " + Quoted(loggers[known->second].port));
        // An empty name means none was given, so several unnamed loggers do not clash.
        if (logger.name.empty()) continue;
        if (const auto [known, added] = names.emplace(logger.name, i); !added)
            Mistake(table.get("name")->source(),
                    "name " + Quoted(logger.name) + " is given twice: the logger at line " + lineOf(known->second) +
                        " has it too");
    }
    for (std::size_t i = 1; i < loggers.size(); ++i)
        if (!loggers[i].channels.empty() && !loggers[0].channels.empty() && loggers[i].channels != loggers[0].channels) {
            // A logger on the default channels has no such key to point at; its table is shown
            // instead.
            const toml::node *channels = tables[i].as_table()->get("channels");
            Mistake(channels != nullptr ? channels->source() : tables[i].source(),
                    "every logger must read the same channels in this version of korvex (the first reads " +
                        ChannelList(loggers[0].channels) + ")");
        }
    // Counting from 0, the table at kSlotCount is the first one too many.
    if (loggers.size() > reader::kSlotCount)
        Mistake(tables[reader::kSlotCount].source(), "at most " + std::to_string(reader::kSlotCount) +
                                                         " loggers, one library slot each");
}

Site Checker::CheckSite(const toml::table &root) {
    RejectUnknownKeys(root, "at the top", {"interval", "logger"});
    Site site;
    if (const toml::node *interval = root.get("interval")) CheckInterval(*interval, site);
    const toml::node *loggerNode = root.get("logger");
    const toml::array *tables = loggerNode != nullptr ? loggerNode->as_array() : nullptr;
    if (loggerNode == nullptr) Mistake(root.source(), "no [[logger]] table: a site needs at least one logger");
    else if (tables == nullptr || !tables->is_array_of_tables()) {
        Mistake(loggerNode->source(), "logger must be [[logger]] tables");
        // Treated like a missing table from here on: the site goes back with its interval and no
        // loggers.
        tables = nullptr;
    }
    if (tables == nullptr) return site;
    // Counted after the interval and top-level keys, so a mistake there does not keep the loggers
    // from being compared with each other.
    const std::size_t mistakesBefore = mistakes_.size();
    for (const toml::node &table : *tables)
        if (std::optional<SiteLogger> logger = CheckLogger(*table.as_table())) site.loggers.push_back(std::move(*logger));
    // Across loggers only when each is whole, so that one mistake is told once.
    if (mistakes_.size() == mistakesBefore) CheckAcrossLoggers(*tables, site.loggers);
    return site;
}

}  // namespace

std::vector<alarm::Rule> Site::Alarms() const {
    std::vector<alarm::Rule> rules;
    for (const SiteLogger &logger : loggers) rules.insert(rules.end(), logger.alarms.begin(), logger.alarms.end());
    return rules;
}

std::vector<std::string> Site::Ports() const {
    std::vector<std::string> ports;
    for (const SiteLogger &logger : loggers) ports.push_back(logger.port);
    return ports;
}

std::string MistakeLine(const SiteMistake &mistake) {
    std::string line = mistake.file + ":";
    // With a position the line begins "site.toml:3:1: ", without one "site.toml: ".
    if (mistake.line > 0) line += std::to_string(mistake.line) + ":" + std::to_string(mistake.column) + ":";
    return line + " " + mistake.what;
}

SiteCheck CheckSiteText(std::string_view text, const std::string &file) {
    Checker checker(file);
    toml::table root;
    try {
        root = toml::parse(text, file);
    } catch (const toml::parse_error &error) {
        // The parser stops at its first error, so this is the one mistake reported, with an empty
        // site beside it.
        checker.Mistake(error.source(), "not TOML: " + std::string(error.description()));
        return {{}, checker.TakeMistakes(), std::string(text)};
    }
    // Has to run before TakeMistakes, as it is what fills the list.
    Site site = checker.CheckSite(root);
    return {std::move(site), checker.TakeMistakes(), std::string(text)};
}

std::optional<std::string> SiteFileText(const std::string &path) {
    std::error_code error;
    // The error_code form reports a failure as false instead of throwing, so a missing path simply
    // gives nothing.
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    // Binary keeps the bytes as they are, line endings included.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // For an empty file this sets the fail bit of text, not of in, so the result is an empty
    // string rather than nothing.
    if (in) text << in.rdbuf();
    if (!in || in.bad()) return std::nullopt;
    return text.str();
}

// The reason is looked up only after reading has failed, from the most basic cause to the least.
SiteCheck CheckSiteFile(const std::string &path) {
    if (const std::optional<std::string> text = SiteFileText(path)) return CheckSiteText(*text, path);
    std::error_code error;
    const char *why = !std::filesystem::exists(path, error)         ? "no such file"
                      : !std::filesystem::is_regular_file(path, error) ? "is not a file"
                                                                     : "cannot be read";
    return {{}, {{path, 0, 0, why}}};
}

}  // namespace korvex::site
