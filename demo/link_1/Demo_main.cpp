#include "demo/link_1/Demo_main.h"

#include <QLineEdit>

#include "demo/link_1/Interface_DLL_1.h"

using korvex::RequestFields;
using korvex::ReplyBytes;

namespace {

constexpr std::int32_t kLogger1Slot = 0;
constexpr std::int32_t kLogger2Slot = 1;

const korvex::demo::FormVariant kVariant{"Demo program KORVEX_1.DLL", "Comport", 51, "COM1"};

void OpenLogger(std::int32_t slot, const QLineEdit *portName, QLineEdit *result) {
    result->setText(QString::number(OpenComport(slot, portName->text().toLocal8Bit().constData())));
}

std::int32_t Exchange(std::int32_t slot, const RequestFields &request, ReplyBytes &reply) {
    return korvex::SendLoggerRequest(&TxRx, slot, request, reply);
}

korvex::demo::LoggerExchange OnSlot(std::int32_t slot) {
    return [slot](const RequestFields &request, ReplyBytes &reply) { return Exchange(slot, request, reply); };
}

}  // namespace

TForm1::TForm1(QWidget *parent) : DemoForm(kVariant, parent) {}

void TForm1::Button1Click() { OpenLogger(kLogger1Slot, Edit1, Edit9); }

void TForm1::Button2Click() { OpenLogger(kLogger2Slot, Edit2, Edit10); }

void TForm1::Button3Click() {
    ReplyBytes unused{};
    const std::int32_t result1 = Exchange(kLogger1Slot, korvex::kPreparatoryRequest, unused);
    const std::int32_t result2 = Exchange(kLogger2Slot, korvex::kPreparatoryRequest, unused);
    WaitForPreparation();
    ReadChannelValues(Logger1(), result1, OnSlot(kLogger1Slot));
    ReadChannelValues(Logger2(), result2, OnSlot(kLogger2Slot));
}
