/*
 * korvex_1_results.h - the result codes of korvex_1.h as sentences for
 * people. Header only: it adds nothing to the library.
 */
#ifndef KORVEX_1_RESULTS_H
#define KORVEX_1_RESULTS_H

#include <stddef.h>

#include "korvex_1.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The call a result came from: -1 and -2 mean different things for
   opening, closing and exchanging. */
enum KorvexFunction {
    KORVEX_FUNCTION_OPEN_COMPORT,
    KORVEX_FUNCTION_CLOSE_COMPORT,
    KORVEX_FUNCTION_WAKE_UP,
    KORVEX_FUNCTION_TXRX
};

/* "the port is not open" and the like, without a final stop; a result no
   call of `function` gives reads "the library gave an unknown result". */
static inline const char *KorvexResultText(enum KorvexFunction function, int32_t result) {
    enum { ANY_FUNCTION = -1 };
    static const struct {
        int32_t result;
        int function; /* ANY_FUNCTION: the same for every call */
        const char *text;
    } sentences[] = {
        {KORVEX_REQUEST_REFUSED, ANY_FUNCTION, "the request form is not permitted; nothing was sent"},
        {KORVEX_STATUS_CLASS_001, ANY_FUNCTION, "the logger answered with status class 001"},
        {KORVEX_OK, ANY_FUNCTION, "done"},
        {KORVEX_SLOT_STATE, KORVEX_FUNCTION_OPEN_COMPORT, "the slot is already in use"},
        {KORVEX_SLOT_STATE, ANY_FUNCTION, "the port is not open"},
        {KORVEX_DEVICE, KORVEX_FUNCTION_CLOSE_COMPORT, "the port could not be closed"},
        {KORVEX_DEVICE, ANY_FUNCTION, "the device could not be opened: missing, busy or not a serial port"},
        {KORVEX_LINE_SETTINGS, ANY_FUNCTION, "the port refused the line settings"},
        {KORVEX_QUEUE_SIZES, ANY_FUNCTION, "the port refused the queue sizes"},
        {KORVEX_TIMEOUTS, ANY_FUNCTION, "the port refused the time-outs"},
        {KORVEX_CLEAR_ERROR, ANY_FUNCTION, "the line is gone: the port's error state could not be cleared"},
        {KORVEX_PURGE, ANY_FUNCTION, "the port's queues could not be discarded"},
        {KORVEX_WRITE, ANY_FUNCTION, "writing the request failed"},
        {KORVEX_SHORT_WRITE, ANY_FUNCTION, "the request was written only in part"},
        {KORVEX_READ, ANY_FUNCTION, "reading the reply failed or the line hung up"},
        {KORVEX_NO_REPLY, ANY_FUNCTION, "no reply within 508 ms"},
        {KORVEX_SHORT_REPLY, ANY_FUNCTION, "the reply was shorter than 8 bytes"},
        {KORVEX_BAD_CHECKSUM, ANY_FUNCTION, "the reply's checksum was wrong"},
        {KORVEX_ZERO_REPLY, ANY_FUNCTION, "the reply was eight zero bytes"},
    };
    size_t i;
    for (i = 0; i < sizeof sentences / sizeof sentences[0]; ++i)
        if (sentences[i].result == result &&
            (sentences[i].function == ANY_FUNCTION || sentences[i].function == (int)function))
            return sentences[i].text;
    return "the library gave an unknown result";
}

#ifdef __cplusplus
}
#endif

#endif /* KORVEX_1_RESULTS_H */
