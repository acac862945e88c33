// The Win32 device-control block for the logger's line. Built by a pure
// function so that what SetCommState receives can be checked without a port.
#pragma once

#include <windows.h>

#include "link/serial_backend.h"

namespace korvex {

// SetCommState refuses equal XON and XOFF characters (the driver's set-chars
// request does), so the standard ones are used; with software flow control
// off they never act.
inline constexpr char kXonChar = 0x11;
inline constexpr char kXoffChar = 0x13;

// A raw line with no flow control of any kind; every field is set here
// rather than inherited from whatever the driver held before.
inline DCB LineDcb(const LineSettings &settings) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = settings.baudRate;
    dcb.ByteSize = settings.dataBits;
    dcb.Parity = settings.parity ? EVENPARITY : NOPARITY;
    dcb.StopBits = settings.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = settings.parity ? TRUE : FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.XonLim = 0;
    dcb.XoffLim = 0;
    dcb.XonChar = kXonChar;
    dcb.XoffChar = kXoffChar;
    const char unused = static_cast<char>(settings.unusedControlChar);
    dcb.ErrorChar = unused;
    dcb.EofChar = unused;
    dcb.EvtChar = unused;
    return dcb;
}

}  // namespace korvex
