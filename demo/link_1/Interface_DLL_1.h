// The imports of DEMO_LINK_1 from the link library, bound at load time:
// OpenComport and TxRx.
#pragma once

#include "korvex_1.h"
