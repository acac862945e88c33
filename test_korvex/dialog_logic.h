// What the test dialog does, apart from any toolkit: its fields, the library's
// entry points, and the four actions. A face copies its controls into the
// fields before an action and all fields back after it.
#pragma once

#include <cstdint>
#include <string>

#include "korvex_1.h"
#include "protocol/requests.h"
#include "test_korvex/resource.h"

// The library's five entry points, resolved by name; null until resolved.
struct LinkEntryPoints {
    decltype(&::GetDLLVersion) GetDLLVersion = nullptr;
    decltype(&::OpenComport) OpenComport = nullptr;
    decltype(&::CloseComport) CloseComport = nullptr;
    decltype(&::WakeUp) WakeUp = nullptr;
    decltype(&::TxRx) TxRx = nullptr;
};

// The dialog's fields, bound to the controls 1000-1004 and 1009.
struct DialogFields {
    std::int32_t versionResult = 0;
    std::int32_t openResult = 0;
    std::int32_t closeResult = 0;
    std::int32_t valueResult = 0;
    std::string portName;  // 8-bit text, as the library takes it
    std::string valueText;
};

// The binding of fields to controls, once for every face: `exchangeInt` and
// `exchangeText` move one field to or from the control with that ID.
template <typename ExchangeInt, typename ExchangeText>
void ExchangeFields(DialogFields &fields, ExchangeInt exchangeInt, ExchangeText exchangeText) {
    exchangeInt(IDC_VERSION_RESULT, fields.versionResult);
    exchangeInt(IDC_OPEN_RESULT, fields.openResult);
    exchangeText(IDC_PORT_NAME, fields.portName);
    exchangeInt(IDC_CLOSE_RESULT, fields.closeResult);
    exchangeInt(IDC_VALUE_RESULT, fields.valueResult);
    exchangeText(IDC_VALUE_TEXT, fields.valueText);
}

// A result box's text as its field: a decimal number, 0 for anything else.
std::int32_t ParseResultText(const std::string &text);

// The value text for the pressure in the value reply, read unsigned (unlike
// the demo's signed reading of the same bytes): "%.1f mbar".
std::string PressureText(const korvex::ReplyBytes &reply);

class DialogLogic {
public:
    explicit DialogLogic(const LinkEntryPoints &entryPoints) : entryPoints_(entryPoints) {}

    DialogFields fields;

    // Each does its work only when the entry points it needs are resolved.
    void GetDllVersion();  // button 1005
    void OpenComport();    // button 1006
    void CloseComport();   // button 1007
    void GetValue();       // button 1008: wakes, prepares, waits, reads the pressure

private:
    std::int32_t Request(const korvex::RequestFields &request, korvex::ReplyBytes &reply) const;
    void ReadPressure();

    LinkEntryPoints entryPoints_;
};
