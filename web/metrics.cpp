/*
 * Turns logger views and alarm statuses into Prometheus text. MetricsText walks the loggers once
 * per kind of metric and hands each sample to an Exposition, which gathers samples by family name
 * and writes the families in the order they were first added. Samples of one family may therefore
 * be added at different times and still come out together under a single HELP and TYPE pair. A
 * family that gets no sample does not appear at all.
 */
#include "web/metrics.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "protocol/channel_types.h"
#include "reader/record_format.h"

namespace korvex::web {
namespace {

// Label values escaped as the format asks: backslash, double quote, line feed.
std::string LabelValue(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        // A backslash or quote gets a backslash in front and is then appended itself below, while
        // a line feed is replaced by a backslash and the letter n. A raw line feed would end the
        // sample in mid-label.
        if (c == '\\' || c == '"') escaped += '\\';
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        escaped += c;
    }
    return escaped;
}

std::string Number(double value) {
    char digits[32];
    // to_chars writes the shortest digits that read back as the same double, whatever the locale,
    // and 32 characters are enough for that. It adds no terminating null, so the string is built
    // from the start and end pointers.
    return {digits, std::to_chars(std::begin(digits), std::end(digits), value).ptr};
}

// Samples of one family, kept together as the format requires.
struct Family {
    // Help and type are views, not copies, so the text given to Add must live until Text has run.
    std::string_view help;
    std::string_view type;
    std::vector<std::string> samples;
};

class Exposition {
public:
    // The labels go between the braces unchanged, so callers must have passed their values through
    // LabelValue. A sample line reads like korvex_logger_up{logger="x"} 1.
    void Add(std::string_view name, std::string_view help, std::string_view type, std::string labels, double value) {
        Family &family = families_[std::string(name)];
        family.help = help;
        family.type = type;
        family.samples.push_back(std::string(name) + '{' + labels + "} " + Number(value) + '\n');
        if (std::ranges::find(order_, name) == order_.end()) order_.emplace_back(name);
    }

    std::string Text() const {
        std::string text;
        for (const std::string &name : order_) {
            const Family &family = families_.at(name);
            text += "# HELP " + name + ' ' + std::string(family.help) + '\n';
            text += "# TYPE " + name + ' ' + std::string(family.type) + '\n';
            for (const std::string &sample : family.samples) text += sample;
        }
        return text;
    }

private:
    // The map finds a family by name; order_ holds each name once and decides the output order,
    // which the map would otherwise make alphabetical.
    std::map<std::string, Family> families_;
    std::vector<std::string> order_;
};

std::string LoggerLabel(const LoggerView &view) { return "logger=\"" + LabelValue(view.latest.portId) + '"'; }

void AddValues(Exposition &exposition, const Reading &reading, const std::string &logger) {
    for (const reader::ChannelReading &channel : reading.channels) {
        const Quantity *quantity = QuantityOf(channel.type);
        // A channel without a known quantity or without a raw value gives no sample, rather than a
        // zero that would look measured.
        if (quantity == nullptr || !channel.raw) continue;
        // Channels of the same quantity share one family and are told apart by the channel label.
        // The calibration is applied before the conversion to the base unit.
        exposition.Add(MetricName(*quantity), quantity->description, "gauge",
                       logger + ",channel=\"" + LabelValue(ChannelName(channel.type)) + '"',
                       BaseUnitValue(channel.type, reader::CalibratedValue(channel)));
    }
}

}  // namespace

std::string MetricName(const Quantity &quantity) {
    std::string name = "korvex_" + std::string(quantity.id);
    // A quantity without a base unit gets no suffix, so its name does not end in an underscore.
    if (!quantity.baseUnit.empty()) name.append("_").append(quantity.baseUnit);
    return name;
}

std::string MetricsText(const std::vector<LoggerView> &loggers, const std::vector<alarm::Status> &alarms) {
    Exposition exposition;
    for (const LoggerView &view : loggers) {
        const Reading &latest = view.latest;
        // The value is a constant 1, as the information is in the labels. Queries can join it to
        // the other families through the logger label, which is the same port id everywhere.
        exposition.Add("korvex_logger_info", "The logger's name (its port when it has none) and location.", "gauge",
                       LoggerLabel(view) + ",name=\"" + LabelValue(latest.name.empty() ? latest.port : latest.name) +
                           "\",location=\"" + LabelValue(latest.location) + '"',
                       1);
    }
    for (const LoggerView &view : loggers)
        exposition.Add("korvex_logger_up", "1 when the logger answered its latest read, else 0.", "gauge",
                       LoggerLabel(view), view.latest.Succeeded() ? 1 : 0);
    for (const LoggerView &view : loggers) {
        // A logger that has not answered yet has no time to report; a 0 would read as an answer in
        // 1970.
        if (!view.lastAnswer) continue;
        exposition.Add("korvex_last_read_timestamp_seconds",
                       "When the logger last answered a read, in seconds since the Unix epoch.", "gauge",
                       LoggerLabel(view), std::chrono::duration<double>(view.lastAnswer->time_since_epoch()).count());
    }
    // Each result code seen so far is a sample of its own, so a logger without failures adds
    // nothing here.
    for (const LoggerView &view : loggers)
        for (const auto &[result, count] : view.failures)
            exposition.Add("korvex_read_failures_total",
                           "Reads of the logger that failed since korvex started, by the library's result code.",
                           "counter", LoggerLabel(view) + ",result=\"" + std::to_string(result) + '"',
                           static_cast<double>(count));
    for (const LoggerView &view : loggers)
        if (view.latest.Succeeded()) AddValues(exposition, view.latest, LoggerLabel(view));
    for (const alarm::Status &status : alarms) {
        // The kind is tested first, so whatever a silent rule holds in its channel field does not
        // reach the label.
        const std::string_view channel = status.rule.kind == alarm::Kind::Silent ? "" : ChannelName(status.rule.channel);
        exposition.Add("korvex_alarm_firing", "1 while the site file's alarm rule fires, else 0.", "gauge",
                       "logger=\"" + LabelValue(status.key.portId) + "\",channel=\"" + LabelValue(channel) +
                           "\",rule=\"" + LabelValue(status.key.rule) + '"',
                       status.state == alarm::State::Firing ? 1 : 0);
    }
    return exposition.Text();
}

}  // namespace korvex::web
