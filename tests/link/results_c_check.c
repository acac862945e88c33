/* The result sentences header compiles as C, as the library header does. */
#include "korvex_1_results.h"

const char *NoReplyTextFromC(void) { return KorvexResultText(KORVEX_FUNCTION_TXRX, KORVEX_NO_REPLY); }
