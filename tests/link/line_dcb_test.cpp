// What the Windows backend hands SetCommState for the logger's line.
#include <gtest/gtest.h>

#include "link/line_dcb.h"

namespace korvex {
namespace {

TEST(LineDcb, RawNineSixHundredEightNOneWithoutFlowControl) {
    const DCB dcb = LineDcb(kLineSettings);
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.fBinary, DWORD{TRUE});
    EXPECT_EQ(dcb.fDtrControl, DWORD{DTR_CONTROL_DISABLE});
    EXPECT_EQ(dcb.fRtsControl, DWORD{RTS_CONTROL_DISABLE});
    // These flags are bit-fields, which no pointer can address, so their values are copied into an
    // array for the loop to walk.
    const DWORD switchedOff[] = {dcb.fParity, dcb.fOutxCtsFlow, dcb.fOutxDsrFlow, dcb.fDsrSensitivity,
                                 dcb.fTXContinueOnXoff, dcb.fOutX, dcb.fInX, dcb.fErrorChar, dcb.fNull,
                                 dcb.fAbortOnError};
    for (const DWORD flag : switchedOff) EXPECT_EQ(flag, 0u);
    EXPECT_EQ(dcb.XonLim, 0);
    EXPECT_EQ(dcb.XoffLim, 0);
    for (const char unused : {dcb.ErrorChar, dcb.EofChar, dcb.EvtChar}) EXPECT_EQ(unused, 0x20);
}

// Drivers refuse a DCB whose XON equals its XOFF character.
TEST(LineDcb, XonAndXoffAreTheStandardDistinctCharacters) {
    const DCB dcb = LineDcb(kLineSettings);
    EXPECT_EQ(dcb.XonChar, 0x11);
    EXPECT_EQ(dcb.XoffChar, 0x13);
}

// Only two fields differ from kLineSettings, so a LineDcb that ignored its argument would pass the
// first test and fail here. Parity has to show in two places, the scheme and the fParity switch. A
// stop bit count cannot be copied straight across: TWOSTOPBITS happens to be 2, but one stop bit
// is ONESTOPBIT, which is 0, while 1 means one and a half.
TEST(LineDcb, TakesParityAndStopBitsFromTheSettings) {
    LineSettings line = kLineSettings;
    line.parity = true;
    line.stopBits = 2;
    const DCB dcb = LineDcb(line);
    EXPECT_EQ(dcb.Parity, EVENPARITY);
    EXPECT_EQ(dcb.fParity, DWORD{TRUE});
    EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
}

}  // namespace
}  // namespace korvex
