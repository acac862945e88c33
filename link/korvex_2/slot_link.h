// The stand-in's use of KORVEX_1's link code, kept apart from its exports:
// both libraries export functions of the same names with different signatures.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "protocol/requests.h"

namespace korvex::standin {

// The result for a handle that names no open port.
extern const std::int32_t kSlotNotOpen;

// The slot of that number; nothing when there is no such slot.
std::optional<std::uint8_t> SlotNumbered(std::uint32_t number);

// Opens the port `name` in the first free slot; nothing when no slot is free
// or the port cannot be opened.
std::optional<std::uint8_t> OpenInFreeSlot(const char *name);

void CloseSlot(std::uint8_t slot);

// One request as KORVEX_1's TxRx makes it: reply bytes 0..6 are stored only
// when the result says so (`replyStored`).
std::int32_t Request(std::uint8_t slot, const RequestFields &request,
                     ReplyBytes &reply, bool &replyStored);

}  // namespace korvex::standin
