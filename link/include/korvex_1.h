/*
 * korvex_1.h - the link library for serial loggers.
 *
 * A process owns 256 port slots. Open a serial port into a slot, wake the
 * logger on it, exchange 8-byte frames with it, close the slot. Every call
 * returns a signed 32-bit result code; nothing is logged or thrown.
 *
 * Slots are passed as 32-bit numbers of which only the low 8 bits count,
 * so 256 names slot 0. The library takes no locks: use each slot from one
 * thread at a time (different slots may be used from different threads).
 * All calls block the calling thread until they are done.
 *
 * Port names on Linux: "COMn" (n = 1..256) is /dev/ttyS(n-1), an absolute
 * path is used as it stands, any other name is looked up under /dev/.
 * On Windows the name is opened as \\.\name.
 */
#ifndef KORVEX_1_H
#define KORVEX_1_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define KORVEX_CALL __stdcall
#else
#define KORVEX_CALL
#endif

#if defined(_WIN32)
#if defined(KORVEX_BUILDING_LIBRARY)
#define KORVEX_API __declspec(dllexport)
#else
#define KORVEX_API __declspec(dllimport)
#endif
#else
#define KORVEX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The number of port slots: 0 to KORVEX_SLOT_COUNT - 1. */
#define KORVEX_SLOT_COUNT 256

/* Result codes. 1 and 2 are protocol outcomes of TxRx, negatives are failures. */
enum KorvexResult {
    KORVEX_REQUEST_REFUSED   = 2,   /* TxRx: request form not permitted, nothing sent */
    KORVEX_STATUS_CLASS_001  = 1,   /* TxRx: valid reply, status bits 7-5 are 001 */
    KORVEX_OK                = 0,
    KORVEX_SLOT_STATE        = -1,  /* open: slot in use; others: slot not open */
    KORVEX_DEVICE            = -2,  /* open: device missing, busy or not a serial port;
                                       close: the platform's close failed */
    KORVEX_LINE_SETTINGS     = -3,  /* open: line settings refused */
    KORVEX_QUEUE_SIZES       = -4,  /* open: queue sizes refused */
    KORVEX_TIMEOUTS          = -5,  /* open: time-outs refused */
    KORVEX_CLEAR_ERROR       = -10, /* the port's error state could not be cleared (line gone) */
    KORVEX_PURGE             = -11, /* the driver queues could not be discarded */
    KORVEX_WRITE             = -12, /* write failed */
    KORVEX_SHORT_WRITE       = -13, /* fewer than 8 bytes written */
    KORVEX_READ              = -20, /* read failed or the line hung up */
    KORVEX_NO_REPLY          = -21, /* no reply byte within 508 ms */
    KORVEX_SHORT_REPLY       = -22, /* reply shorter than 8 bytes */
    KORVEX_BAD_CHECKSUM      = -23, /* reply checksum wrong */
    KORVEX_ZERO_REPLY        = -24  /* reply of eight zero bytes */
};

/*
 * Opens the serial port `name` into `slot` and sets it up for a logger
 * (9600 baud 8N1, raw, no flow control), then waits 500 ms for the line to
 * settle. The port is held exclusively until it is closed.
 * Returns 0 (open), -1 (slot already in use; it stays as it was),
 * -2 (missing, busy, not a serial port, or a null or empty name),
 * -3 (line settings refused), -4 (queue sizes refused), -5 (time-outs refused).
 * After -3, -4 and -5 the port is closed again and the slot is free.
 */
KORVEX_API int32_t KORVEX_CALL OpenComport(int32_t slot, const char *name);

/*
 * Closes the port in `slot`. The slot is free afterwards in every case.
 * Returns 0 (closed), -1 (slot was not open), -2 (the platform's close failed).
 */
KORVEX_API int32_t KORVEX_CALL CloseComport(int32_t slot);

/*
 * Sends the wake-up frame (eight zero bytes) and expects no reply; any answer
 * is discarded by the next exchange.
 * Returns 0, -1 (slot not open), -10, -11, -12 or -13.
 */
KORVEX_API int32_t KORVEX_CALL WakeUp(int32_t slot);

/*
 * Sends one request frame and reads one checked reply. Only the low 8 bits of
 * slot, command, sub_command and d2..d6 are used. Permitted requests are
 * 0/any, 2/2, 6/3 and 7/1; anything else returns 2 at once without touching
 * the port. On results 0 and 1 the reply bytes 0..6 are stored through
 * r0..r6 (a null pointer is skipped); on any other result nothing is stored.
 * Returns 0 (reply stored), 1 (reply stored, status class 001),
 * 2 (request not permitted), -1 (slot not open), -10, -11, -12, -13,
 * -20 (read failed or line hung up), -21 (no reply within 508 ms),
 * -22 (short reply), -23 (checksum wrong), -24 (eight zero bytes).
 */
KORVEX_API int32_t KORVEX_CALL TxRx(int32_t slot, int32_t command, int32_t sub_command,
                                    int32_t d2, int32_t d3, int32_t d4, int32_t d5, int32_t d6,
                                    uint8_t *r0, uint8_t *r1, uint8_t *r2, uint8_t *r3,
                                    uint8_t *r4, uint8_t *r5, uint8_t *r6);

/* Returns the library's version, 1. */
KORVEX_API int32_t KORVEX_CALL GetDLLVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* KORVEX_1_H */
