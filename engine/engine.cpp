// The C interface of korvex_engine over the channel model and the reading
// engine. Every entry point catches what the C++ below it throws.
#include "korvex_engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "protocol/channel_types.h"
#include "reader/logger_line.h"
#include "reader/port_search.h"
#include "reader/reader.h"
#include "reader/result_text.h"

// Ties an open line to the library slot it was given. The line remembers the slot number, and
// korvex_logger_close asks it for that number to give the slot back.
struct KorvexLogger {
    korvex::reader::LoggerLine line;
};

// slotCount equals the number of ports: korvex_watch_read checks the caller's capacity against it,
// and korvex_watch_close frees that many slots from 0 up.
struct KorvexWatch {
    korvex::reader::Reader reader;
    std::int32_t slotCount;
};

namespace korvex::engine {
namespace {

// The library slots this process's loggers and watches hold. Atomic flags
// rather than a mutex: the Windows toolchain's runtime has no std::mutex.
class SlotTable {
public:
    // The highest free slot, or -1.
    std::int32_t TakeFromTop() {
        // The index is unsigned, so it is tested before it is decremented: the body sees the last
        // slot first and slot 0 last, and the loop ends without using a wrapped index.
        for (std::size_t slot = used_.size(); slot-- > 0;)
            if (Take(slot)) return static_cast<std::int32_t>(slot);
        return -1;
    }
    // Slots 0 .. count-1 if all are free; none of them otherwise.
    bool TakeFirst(std::size_t count) {
        for (std::size_t slot = 0; slot < count; ++slot)
            if (!Take(slot)) {
                // Gives back just what this call took. If slots 0 and 1 were free and 2 is held, 0
                // and 1 are released and 2 stays with its holder.
                Release(0, slot);
                return false;
            }
        return true;
    }
    void Release(std::size_t first, std::size_t count) {
        for (std::size_t slot = first; slot < first + count; ++slot) used_[slot].store(false);
    }

private:
    // The exchange sets the flag and returns its former value in one atomic step, so of two
    // threads trying for the same slot one gets true and the other false.
    bool Take(std::size_t slot) { return !used_[slot].exchange(true); }

    std::array<std::atomic<bool>, reader::kSlotCount> used_{};
};

// Loggers and watches must draw from one table to stay clear of each other. It is built on first
// use, which the language makes thread-safe.
SlotTable &Slots() {
    static SlotTable slots;
    return slots;
}

// The size includes the terminator and must be at least 1, since size - 1 would wrap at zero. A
// 300-byte text in a 256-byte buffer keeps its first 255 bytes.
void CopyText(std::string_view text, char *buffer, std::size_t size) {
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

template <std::size_t N>
void CopyText(std::string_view text, char (&buffer)[N]) {
    CopyText(text, buffer, N);
}

// Runs `body`, turning what it throws into a result code.
template <typename Body>
std::int32_t Guarded(Body &&body) {
    try {
        return body();
    } catch (const std::invalid_argument &) {
        // The helpers report bad input by throwing invalid_argument, which ends here as a code;
        // the exception's own message is not passed on.
        return KORVEX_ENGINE_BAD_ARGUMENT;
    } catch (...) {
        return KORVEX_ENGINE_FAILED;
    }
}

reader::Channels ChannelsOf(const std::int32_t *types, std::int32_t count) {
    // The range is checked before the array is copied. The upper limit also keeps Fill within the
    // fixed arrays of KorvexReading.
    if (types == nullptr || count < 1 || count > KORVEX_ENGINE_MAX_CHANNELS)
        throw std::invalid_argument("one to three channels");
    reader::Channels channels(types, types + count);
    for (const std::int32_t type : channels)
        if (FindChannelType(type) == nullptr) throw std::invalid_argument("unknown channel type");
    return channels;
}

void Fill(const reader::Reading &from, KorvexReading &to) {
    // Clears what an earlier read left in the caller's struct, so entries past channel_count are
    // 0.
    to = {};
    to.time_ms = reader::EpochMilliseconds(from.time);
    to.result = from.result;
    to.channel_count = static_cast<std::int32_t>(from.channels.size());
    for (std::size_t k = 0; k < from.channels.size(); ++k) {
        to.types[k] = from.channels[k].type;
        // A channel without a value is stored as 0, which is also a possible reading; the result
        // field tells the two apart.
        to.raw[k] = from.channels[k].raw.value_or(0);
    }
    CopyText(from.port, to.port);
    CopyText(from.portId, to.port_id);
    CopyText(from.error, to.sentence);
}

// The text's length, and as much of it as fits into `buffer`.
std::int32_t HandOut(const std::string &text, char *buffer, std::int32_t size) {
    // A null buffer or a size of 0 skips the copy but still gives the length. For the text "[]"
    // and size 2, one byte and the terminator are written and 2 is returned, which is not below
    // the size and so signals a cut.
    if (buffer != nullptr && size > 0) CopyText(text, buffer, static_cast<std::size_t>(size));
    return static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
}

std::vector<std::string> Names(const char *const *ports, std::int32_t count) {
    // No names at all is valid, even with a null array, which lets korvex_find search by all_ports
    // alone; korvex_watch_open rejects an empty list itself.
    if (count < 0 || (count > 0 && ports == nullptr)) throw std::invalid_argument("ports");
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < count; ++i) {
        if (ports[i] == nullptr) throw std::invalid_argument("ports");
        names.emplace_back(ports[i]);
    }
    return names;
}

}  // namespace
}  // namespace korvex::engine

using namespace korvex;
using namespace korvex::engine;

extern "C" {

int32_t korvex_channel_count(void) { return static_cast<int32_t>(kChannelTypes.size()); }

int32_t korvex_channel_info(int32_t type, KorvexChannelInfo *info) {
    const ChannelType *channel = FindChannelType(type);
    if (channel == nullptr || info == nullptr) return KORVEX_ENGINE_BAD_ARGUMENT;
    const Quantity &quantity = kQuantities[channel->quantity];
    *info = {};
    CopyText(channel->name, info->name);
    CopyText(quantity.unit, info->unit);
    info->decimals = channel->decimals;
    CopyText(quantity.id, info->quantity);
    CopyText(quantity.title, info->title);
    return KORVEX_OK;
}

double korvex_convert(int32_t type, int32_t raw) {
    // Only the low 16 bits count, read as signed: 65535 becomes -1 and 40000 becomes -25536.
    return RoundedValue(ConvertReading(type, static_cast<std::int16_t>(raw)));
}

double korvex_convert_calibrated(int32_t type, int32_t raw, double offset, double gain) {
    ChannelValue value = ConvertReading(type, static_cast<std::int16_t>(raw));
    // The calibration works on the converted value, and rounding comes last so that it applies to
    // the calibrated result.
    value.value = korvex::reader::Calibration{offset, gain}.Apply(value.value);
    return RoundedValue(value);
}

double korvex_step_value(int32_t type, double step) { return static_cast<double>(StepValue(type, step)); }

int32_t korvex_logger_open(const char *port, KorvexLogger **logger, char sentence[KORVEX_ENGINE_TEXT_SIZE]) {
    if (port == nullptr || logger == nullptr || sentence == nullptr) return KORVEX_ENGINE_BAD_ARGUMENT;
    *logger = nullptr;
    sentence[0] = '\0';
    return Guarded([&] {
        // The slot is taken first because the line is constructed with it. From here on, every way
        // out except success has to give it back.
        const std::int32_t slot = Slots().TakeFromTop();
        if (slot < 0) return static_cast<std::int32_t>(KORVEX_ENGINE_NO_SLOT);
        std::unique_ptr<KorvexLogger> opened;
        std::int32_t result = KORVEX_ENGINE_FAILED;
        try {
            opened.reset(new KorvexLogger{{port, slot}});
            result = opened->line.Open();
            if (result != KORVEX_OK)
                CopyText(reader::OpenFailureSentence(port, result, opened->line.LastOpenTook()), sentence,
                         KORVEX_ENGINE_TEXT_SIZE);
        } catch (...) {
            // Covers a throw while the line is built, opened or its failure described; Guarded
            // then turns the rethrown exception into a code.
            Slots().Release(static_cast<std::size_t>(slot), 1);
            throw;
        }
        if (result != KORVEX_OK) {
            Slots().Release(static_cast<std::size_t>(slot), 1);
            return result;
        }
        *logger = opened.release();
        return static_cast<std::int32_t>(KORVEX_OK);
    });
}

int32_t korvex_logger_read(KorvexLogger *logger, const int32_t *types, int32_t type_count, KorvexReading *reading) {
    if (logger == nullptr || reading == nullptr) return KORVEX_ENGINE_BAD_ARGUMENT;
    return Guarded([&] {
        // Bad channel types throw here, before the port is touched or the caller's reading is
        // changed.
        const reader::Channels channels = ChannelsOf(types, type_count);
        reader::LoggerLine &line = logger->line;
        // A line that went away gets one attempt to open per call. If that fails, the reading is
        // still filled, with the open's result and sentence but no values.
        if (!line.IsOpen()) {
            const std::int32_t opened = line.Open();
            if (opened != KORVEX_OK) {
                Fill(line.WithoutValues(channels, opened,
                                        reader::OpenFailureSentence(line.Port(), opened, line.LastOpenTook())),
                     *reading);
                return opened;
            }
        }
        Fill(*line.Read(channels), *reading);
        return reading->result;
    });
}

int32_t korvex_logger_port_id(const KorvexLogger *logger, char id[KORVEX_ENGINE_TEXT_SIZE]) {
    if (logger == nullptr || id == nullptr) return KORVEX_ENGINE_BAD_ARGUMENT;
    CopyText(logger->line.Id(), id, KORVEX_ENGINE_TEXT_SIZE);
    return KORVEX_OK;
}

int32_t korvex_logger_close(KorvexLogger *logger) {
    if (logger == nullptr) return KORVEX_ENGINE_BAD_ARGUMENT;
    const std::int32_t result = logger->line.Close();
    // The slot number lives in the logger, so it must be read before the delete. It is released
    // even when Close reports a failure.
    Slots().Release(static_cast<std::size_t>(logger->line.Slot()), 1);
    delete logger;
    return result;
}

int32_t korvex_watch_open(const char *const *ports, int32_t port_count, const int32_t *types, int32_t type_count,
                          KorvexWatch **watch) {
    if (watch == nullptr) return KORVEX_ENGINE_BAD_ARGUMENT;
    *watch = nullptr;
    return Guarded([&] {
        // Both lists are copied and checked before any slot is taken, so a throw here leaves
        // nothing to give back.
        std::vector<std::string> names = Names(ports, port_count);
        reader::Channels channels = ChannelsOf(types, type_count);
        // The upper bound keeps TakeFirst inside the slot table.
        if (names.empty() || names.size() > reader::kSlotCount) throw std::invalid_argument("ports");
        // Each watch needs slot 0, so a second one gets KORVEX_ENGINE_NO_SLOT until the first is
        // closed.
        if (!Slots().TakeFirst(names.size())) return static_cast<std::int32_t>(KORVEX_ENGINE_NO_SLOT);
        try {
            *watch = new KorvexWatch{{std::move(names), std::move(channels), {.reconnect = true}}, port_count};
        } catch (...) {
            Slots().Release(0, static_cast<std::size_t>(port_count));
            throw;
        }
        return static_cast<std::int32_t>(KORVEX_OK);
    });
}

int32_t korvex_watch_read(KorvexWatch *watch, KorvexReading *readings, int32_t capacity) {
    // The capacity is checked before the loggers are read: with four ports and room for three,
    // nothing is read or written.
    if (watch == nullptr || readings == nullptr || capacity < watch->slotCount) return KORVEX_ENGINE_BAD_ARGUMENT;
    return Guarded([&] {
        const reader::ReadOutcome outcome = watch->reader.Read();
        for (std::size_t k = 0; k < outcome.readings.size(); ++k) Fill(outcome.readings[k], readings[k]);
        return static_cast<std::int32_t>(outcome.readings.size());
    });
}

void korvex_watch_close(KorvexWatch *watch) {
    if (watch == nullptr) return;
    // The count is copied out because the delete frees it. The slots follow after the delete, so
    // no new watch can take them while the old reader still exists.
    const std::int32_t slots = watch->slotCount;
    delete watch;
    Slots().Release(0, static_cast<std::size_t>(slots));
}

int32_t korvex_ports(char *buffer, int32_t size) {
    return Guarded([&] {
        reader::Json records = reader::Json::array();
        for (const ports::SerialPort &port : ports::ListSerialPorts()) records.push_back(reader::PortRecord(port));
        // Compact output with non-ASCII text kept as UTF-8. Invalid bytes are replaced, where the
        // default handler would throw and the caller would get no list.
        return HandOut(records.dump(-1, ' ', false, reader::Json::error_handler_t::replace), buffer, size);
    });
}

int32_t korvex_find(const char *const *ports, int32_t port_count, int32_t all_ports, char *buffer, int32_t size) {
    return Guarded([&] {
        // The search runs on each call, so repeating the call with a larger buffer sends the
        // requests again.
        const reader::LoggerSearch search = reader::FindLoggers(Names(ports, port_count), all_ports != 0);
        reader::Json probes = reader::Json::array();
        for (const reader::Reading &probe : search.probes)
            probes.push_back({{"port", probe.port}, {"port_id", probe.portId}, {"result", probe.result},
                              {"error", probe.Succeeded() ? reader::Json(nullptr) : reader::Json(probe.error)}});
        const reader::Json found{{"probes", std::move(probes)}, {"left_alone", search.leftAlone}};
        return HandOut(found.dump(-1, ' ', false, reader::Json::error_handler_t::replace), buffer, size);
    });
}

}  // extern "C"
