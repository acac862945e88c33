/* The test dialog's template, dialog resource 102: read by the resource
   compiler for the Win32 dialog and by the C++ code that builds the Qt one.
   Positions and sizes are in dialog units. Kept to what both preprocessors
   understand. */
#ifndef TEST_KORVEX_DIALOG_TEMPLATE_H
#define TEST_KORVEX_DIALOG_TEMPLATE_H

#include "test_korvex/resource.h"

#define TEST_KORVEX_DIALOG_CAPTION "TEST KORVEX_1.DLL"
#define TEST_KORVEX_DIALOG_WIDTH 230
#define TEST_KORVEX_DIALOG_HEIGHT 214
#define TEST_KORVEX_DIALOG_FONT "MS Sans Serif"
#define TEST_KORVEX_DIALOG_FONT_POINTS 8

/* Every item in creation order, which is also the Tab order: later items lie
   above the group boxes that frame them. GROUP and LABEL have no ID. */
#define TEST_KORVEX_DIALOG_ITEMS(GROUP, LABEL, RESULT, INPUT, BUTTON) \
    GROUP("GetDLLVersion", 7, 7, 198, 42) \
    LABEL("Result", 14, 23, 20, 8) \
    RESULT(IDC_VERSION_RESULT, 49, 23, 54, 13) \
    BUTTON(IDC_VERSION_EXECUTE, "Execute", 140, 23, 50, 14) \
    GROUP("OpenComport", 7, 53, 200, 49) \
    LABEL("Result", 14, 67, 20, 8) \
    RESULT(IDC_OPEN_RESULT, 49, 68, 54, 13) \
    LABEL("Port", 14, 86, 13, 8) \
    INPUT(IDC_PORT_NAME, 49, 85, 54, 13) \
    BUTTON(IDC_OPEN_EXECUTE, "Execute", 140, 67, 50, 14) \
    GROUP("CloseComport", 7, 107, 200, 39) \
    LABEL("Result", 14, 121, 20, 8) \
    RESULT(IDC_CLOSE_RESULT, 49, 121, 54, 13) \
    BUTTON(IDC_CLOSE_EXECUTE, "Execute", 140, 121, 50, 14) \
    GROUP("GetValue", 7, 152, 202, 55) \
    LABEL("Result", 14, 167, 20, 8) \
    RESULT(IDC_VALUE_RESULT, 49, 167, 54, 13) \
    BUTTON(IDC_VALUE_EXECUTE, "Execute", 140, 166, 50, 14) \
    RESULT(IDC_VALUE_TEXT, 49, 186, 54, 14)

#endif
