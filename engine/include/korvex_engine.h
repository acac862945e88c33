/* korvex_engine: the channel model and the reading engine of korvex for
 * programs that call C, such as the Python package `korvex` through ctypes.
 *
 * Beside libkorvex_1, not part of it: korvex_1 keeps its five functions.
 * Plain structs with fixed-size text buffers (UTF-8, always NUL-terminated,
 * cut where longer); no exception crosses this interface. Functions that can
 * fail return a signed result code: 0, a korvex_1 result (korvex_1_results.h),
 * or one of KorvexEngineResult below.
 *
 * Loggers opened here take library slots from 255 down, a watch takes slots
 * 0 .. N-1; korvex_1 slots used directly by the same process must stay clear
 * of both. Every function may be called from any thread, but one logger or
 * watch from one thread at a time.
 */
#ifndef KORVEX_ENGINE_H
#define KORVEX_ENGINE_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(KORVEX_BUILDING_ENGINE)
#define KORVEX_ENGINE_API __declspec(dllexport)
#else
#define KORVEX_ENGINE_API __declspec(dllimport)
#endif
#else
#define KORVEX_ENGINE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define KORVEX_ENGINE_TEXT_SIZE 256
#define KORVEX_ENGINE_NAME_SIZE 32
#define KORVEX_ENGINE_MAX_CHANNELS 3

enum KorvexEngineResult {
    KORVEX_ENGINE_BAD_ARGUMENT = -100, /* a null pointer, a channel type outside 0-10, not one to three channels */
    KORVEX_ENGINE_NO_SLOT = -101,      /* no free library slot for the logger or the watch */
    KORVEX_ENGINE_FAILED = -102        /* the engine could not go on (out of memory and the like) */
};

typedef struct KorvexChannelInfo {
    char name[KORVEX_ENGINE_NAME_SIZE];     /* "p", "T,RH", "ACC X" */
    char unit[KORVEX_ENGINE_NAME_SIZE];     /* "mbar", "\u00B0C"; empty for none */
    int32_t decimals;                       /* digits after the decimal point */
    char quantity[KORVEX_ENGINE_NAME_SIZE]; /* stable id: "pressure", "temperature", ... */
    char title[KORVEX_ENGINE_NAME_SIZE];    /* as charts are headed: "Pressure" */
} KorvexChannelInfo;

typedef struct KorvexReading {
    int64_t time_ms;                          /* milliseconds since 1970-01-01 UTC */
    int32_t result;                           /* 0 for a good read, else the failing code */
    int32_t channel_count;                    /* 1 to 3 */
    int32_t types[KORVEX_ENGINE_MAX_CHANNELS];
    int32_t raw[KORVEX_ENGINE_MAX_CHANNELS];  /* the signed 16-bit readings; 0 when the read failed */
    char port[KORVEX_ENGINE_TEXT_SIZE];       /* as the caller named it */
    char port_id[KORVEX_ENGINE_TEXT_SIZE];    /* stable and topic-safe: usb-FTDI_...-port0, pts_3 */
    char sentence[KORVEX_ENGINE_TEXT_SIZE];   /* the result for people; empty for a good read */
} KorvexReading;

/* The channel model: types are codes 0 .. korvex_channel_count() - 1. */
KORVEX_ENGINE_API int32_t korvex_channel_count(void);
KORVEX_ENGINE_API int32_t korvex_channel_info(int32_t type, KorvexChannelInfo *info);
/* A 16-bit reading in the channel's unit, rounded to its decimals as korvex
 * shows it; a type outside the list gives the reading itself. */
KORVEX_ENGINE_API double korvex_convert(int32_t type, int32_t raw);
/* The same with a calibration applied: reading x gain + offset, rounded as
 * korvex shows a calibrated channel. */
KORVEX_ENGINE_API double korvex_convert_calibrated(int32_t type, int32_t raw, double offset, double gain);
/* The value of a step, or of a mean of steps, as the store's rollups hold them. */
KORVEX_ENGINE_API double korvex_step_value(int32_t type, double step);

/* One logger's port, read the way korvex reads it. A read after the line
 * went away opens the port again first. */
typedef struct KorvexLogger KorvexLogger;
/* On failure *logger stays null and `sentence` tells why (the reason the
 * system shows for -2 where it shows one). */
KORVEX_ENGINE_API int32_t korvex_logger_open(const char *port, KorvexLogger **logger,
                                              char sentence[KORVEX_ENGINE_TEXT_SIZE]);
/* Returns reading->result, or a KorvexEngineResult with nothing read. */
KORVEX_ENGINE_API int32_t korvex_logger_read(KorvexLogger *logger, const int32_t *types, int32_t type_count,
                                              KorvexReading *reading);
KORVEX_ENGINE_API int32_t korvex_logger_port_id(const KorvexLogger *logger, char id[KORVEX_ENGINE_TEXT_SIZE]);
/* Closes the port and frees the logger, whatever the result. */
KORVEX_ENGINE_API int32_t korvex_logger_close(KorvexLogger *logger);

/* Many loggers read together, each read giving one reading per port in the
 * order of the ports; ports whose line went away are opened again at the
 * next reads until they answer, as `korvex watch` does. */
typedef struct KorvexWatch KorvexWatch;
KORVEX_ENGINE_API int32_t korvex_watch_open(const char *const *ports, int32_t port_count, const int32_t *types,
                                             int32_t type_count, KorvexWatch **watch);
/* Returns the number of readings written (the number of ports), or a
 * negative KorvexEngineResult; `capacity` must hold every port. */
KORVEX_ENGINE_API int32_t korvex_watch_read(KorvexWatch *watch, KorvexReading *readings, int32_t capacity);
KORVEX_ENGINE_API void korvex_watch_close(KorvexWatch *watch);

/* The serial ports of this machine as a JSON array of the records of
 * `korvex ports --format json`. Returns the text's length; when that is not
 * below `size`, the text was cut and a larger buffer is needed. */
KORVEX_ENGINE_API int32_t korvex_ports(char *buffer, int32_t size);
/* The preparatory request to each of `ports` (and with all_ports to every
 * free serial port): a JSON object {"probes":[{"port","port_id","result",
 * "error"},...],"left_alone":["PORT: busy: ...",...]}. Length as korvex_ports. */
KORVEX_ENGINE_API int32_t korvex_find(const char *const *ports, int32_t port_count, int32_t all_ports,
                                       char *buffer, int32_t size);

#ifdef __cplusplus
}
#endif

#endif
