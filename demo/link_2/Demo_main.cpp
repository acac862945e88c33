#include "demo/link_2/Demo_main.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QMessageBox>

#include "demo/link_2/Interface_DLL_2.h"

using korvex::RequestFields;
using korvex::ReplyBytes;

namespace {

const korvex::demo::FormVariant kVariant{"Demo program KORVEX_2.DLL", "COM", 30, "1"};

std::int32_t Exchange(std::uint32_t handle, const RequestFields &request, ReplyBytes &reply) {
    const auto field = [](std::int32_t value) { return static_cast<std::uint16_t>(value); };
    std::uint16_t command = field(request.command), subCommand = field(request.subCommand);
    std::array<std::uint16_t, 5> d{field(request.data[0]), field(request.data[1]), field(request.data[2]),
                                   field(request.data[3]), field(request.data[4])};
    std::array<std::uint16_t, 7> r{};
    const std::int32_t result =
        TxRx(handle, command, subCommand, d[0], d[1], d[2], d[3], d[4], r[0], r[1], r[2], r[3], r[4], r[5], r[6]);
    for (std::size_t i = 0; i < r.size(); ++i) reply[i] = static_cast<std::uint8_t>(r[i]);
    return result;
}

korvex::demo::LoggerExchange OnHandle(std::uint32_t handle) {
    return [handle](const RequestFields &request, ReplyBytes &reply) { return Exchange(handle, request, reply); };
}

}  // namespace

TForm1::TForm1(QWidget *parent) : DemoForm(kVariant, parent) {}

void TForm1::OpenLogger(const QLineEdit *portNumber, std::uint32_t &handle, QLineEdit *result) {
    bool isInteger = false;
    std::int32_t port = portNumber->text().toInt(&isInteger, 10);
    if (!isInteger) {
        QMessageBox::critical(this, windowTitle(),
                              QStringLiteral("'%1' is not a valid integer value.").arg(portNumber->text()));
        return;
    }
    handle = OpenComport(port);
    result->setText(QString::number(handle));
}

void TForm1::Button1Click() { OpenLogger(Edit1, Handle1, Edit9); }

void TForm1::Button2Click() { OpenLogger(Edit2, Handle2, Edit10); }

void TForm1::Button3Click() {
    ReplyBytes unused{};
    std::int32_t result1 = 0;
    std::int32_t result2 = 0;
    if (Handle1 != kKorvex2NoHandle) result1 = Exchange(Handle1, korvex::kPreparatoryRequest, unused);
    if (Handle2 != kKorvex2NoHandle) result2 = Exchange(Handle2, korvex::kPreparatoryRequest, unused);
    WaitForPreparation();
    if (Handle1 != kKorvex2NoHandle) ReadChannelValues(Logger1(), result1, OnHandle(Handle1));
    if (Handle2 != kKorvex2NoHandle) ReadChannelValues(Logger2(), result2, OnHandle(Handle2));
}

void TForm1::FormClose() {
    for (std::uint32_t *handle : {&Handle1, &Handle2})
        if (*handle != kKorvex2NoHandle) CloseComport(*handle);
}

void TForm1::closeEvent(QCloseEvent *event) {
    FormClose();
    event->accept();
}
