/*
 * Runs the two rounds of a read and turns the replies into box texts. ReadLoggers keeps one result
 * per logger across both rounds, and ViewOf formats the final one.
 */
#include "demo/read_sequence.h"

#include <thread>

#include "demo/channel_list.h"

namespace korvex::demo {

LoggerView ViewOf(std::int32_t result, const ValueChannels &channelTypes, const ReplyBytes &reply,
                  std::string_view decimalSeparator) {
    LoggerView view{{}, std::to_string(result)};
    // The shared reply may still hold another call's bytes, so a failed result returns before they
    // are read.
    if (result != 0) return view;
    for (std::size_t channel = 0; channel < channelTypes.size(); ++channel)
        view.values[channel] = FormatValue(channelTypes[channel], ChannelLowByte(reply, channel),
                                           ChannelHighByte(reply, channel), decimalSeparator);
    return view;
}

ReadOutcome ReadLoggers(const std::array<LoggerToRead, 2> &loggers, std::string_view decimalSeparator) {
    // One set of reply bytes serves every call; only a value reply is read from it.
    ReplyBytes reply{};
    std::array<std::int32_t, 2> results{};
    for (std::size_t i = 0; i < loggers.size(); ++i)
        if (loggers[i].isOpen) results[i] = loggers[i].exchange(kPreparatoryRequest, reply);
    // One sleep covers both loggers; it blocks the calling thread even when neither is open.
    std::this_thread::sleep_for(kPreparationTime);
    ReadOutcome outcome;
    for (std::size_t i = 0; i < loggers.size(); ++i) {
        const LoggerToRead &logger = loggers[i];
        if (!logger.isOpen) continue;
        // A failed first request keeps its own code in results[i], and the view shows that code.
        if (results[i] == 0) results[i] = logger.exchange(ValueRequest(logger.channelTypes), reply);
        outcome[i] = ViewOf(results[i], logger.channelTypes, reply, decimalSeparator);
    }
    return outcome;
}

}  // namespace korvex::demo
