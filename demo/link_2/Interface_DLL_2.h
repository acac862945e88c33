// The imports of DEMO_LINK_2 from the second link library, KORVEX_2, bound at
// load time: OpenComport, CloseComport and TxRx.
#pragma once

#include "korvex_2.h"
