/*
 * Checks the temperature page against an in-memory module: the text it builds from a record and
 * the frames it sends when opened, refreshed and closed. A Link holds the module and its driver,
 * and a Page shows the widget bound to it. Opening the page switches the commutator on and then
 * reads the data, and closing it switches the commutator off. The last test silences both commands
 * to see what is left on the label.
 */
#include "ModulePeer.h"

#include "drivers/cZr7TdM0Driver.h"
#include "panels/TempWidget.h"

#include <QLabel>
#include <QtTest>

namespace {

constexpr quint8 busAddress = 5;

// Builds the expected frame in the text form that takeRequests gives back.
QString request(quint8 command, const QByteArray &data = QByteArray())
{
    return frameText(busAddress, command, data);
}

// The label's text for four already formatted fields.
QString reading(const QString &temperature, const QString &pressure, const QString &tempVoltage,
                const QString &pressVoltage)
{
    return QStringLiteral("<h2>T: ") + temperature + QStringLiteral(" K</h2><h3>P: ") + pressure
           + QStringLiteral(" mbar<br>Temp sensor voltage: ") + tempVoltage
           + QStringLiteral(" V<br>Press sensor Voltage: ") + pressVoltage + QStringLiteral(" mV</h3>");
}

// Both pressure sensor voltages are in volts, while the label shows only their difference, in
// millivolts. The current of 7.5 and the commutator flag are non-zero so that showing either would
// change the text.
ZR7TDM0V1_Data_t record(float temperature, float pressure, float tempVoltage, float pressP, float pressN)
{
    ZR7TDM0V1_Data_t data{};
    data.temperature = temperature;
    data.pressure = pressure;
    // Neither the sensor current nor the commutator state is shown.
    data.tempSensorCurrent = 7.5f;
    data.tempSensorVoltage = tempVoltage;
    data.pressSensorVoltageP = pressP;
    data.pressSensorVoltageN = pressN;
    data.commutatorOn = 1;
    return data;
}

using Link = ModuleLink<cZr7TdM0Driver>;

struct Page
{
    explicit Page(Link &link)
    {
        // The driver goes in before the page is shown, and the Link must outlive the Page, hence
        // their order in the tests.
        widget.setDriver(&link.driver);
        widget.show();
    }
    QLabel *label() const { return widget.findChild<QLabel *>(QStringLiteral("lbData")); }

    TempWidget widget;
};

// Built by count and value, since a zero byte in a plain literal would give an empty array.
const QByteArray on(1, '\x01');
const QByteArray off(1, '\x00');

} // namespace

class tst_TempWidget : public QObject
{
    Q_OBJECT

private slots:
    void refreshShowsRecord_data();
    void refreshShowsRecord();
    void openAndCloseSwitchCommutator();
    void silentModuleLeavesLabel();
};

void tst_TempWidget::refreshShowsRecord_data()
{
    QTest::addColumn<float>("temperature");
    QTest::addColumn<float>("pressure");
    QTest::addColumn<float>("tempVoltage");
    QTest::addColumn<float>("pressP");
    QTest::addColumn<float>("pressN");
    QTest::addColumn<QString>("text");

    // The last field is (0.0123 - 0.0023) * 1000 = 10.00.
    QTest::newRow("typical")
        << 4.2f << 1013.3f << 1.25f << 0.0123f << 0.0023f << reading("4.20", "1013.3", "1.250", "10.00");
    // Pressure and the voltage difference are padded to five characters, as in "  0.5" and "
    // 0.00"; the temperature and its sensor voltage have no padding to show here.
    QTest::newRow("low pressure padded to its field")
        << 300.0f << 0.5f << 0.0f << 0.001f << 0.001f << reading("300.00", "  0.5", "0.000", " 0.00");
    // The sign of the difference is kept: 0.0023 - 0.0073 gives -5.00 millivolts.
    QTest::newRow("N above P")
        << 77.35f << 12.0f << 0.9876f << 0.0023f << 0.0073f << reading("77.35", " 12.0", "0.988", "-5.00");
}

void tst_TempWidget::refreshShowsRecord()
{
    QFETCH(float, temperature);
    QFETCH(float, pressure);
    QFETCH(float, tempVoltage);
    QFETCH(float, pressP);
    QFETCH(float, pressN);
    QFETCH(QString, text);

    Link link(busAddress);
    link.peer.setAnswer(cZr7TdM0Driver::codeData,
                        bytesOf(record(temperature, pressure, tempVoltage, pressP, pressN)));
    Page page(link);

    page.widget.updateWidget();

    QCOMPARE(page.label()->text(), text);
    QCOMPARE(link.takeRequests(), QStringList{request(cZr7TdM0Driver::codeData)});
}

void tst_TempWidget::openAndCloseSwitchCommutator()
{
    Link link(busAddress);
    link.peer.setAnswer(cZr7TdM0Driver::codeData, bytesOf(record(4.2f, 1013.3f, 1.25f, 0.0123f, 0.0023f)));
    Page page(link);
    const QString shown = reading("4.20", "1013.3", "1.250", "10.00");

    page.widget.openWidget();
    QCOMPARE(page.label()->text(), shown);
    // The commutator must be on before the data is read, so the order of the two frames is part of
    // the check.
    QCOMPARE(link.takeRequests(), QStringList({request(cZr7TdM0Driver::codeSetCommutator, on),
                                                request(cZr7TdM0Driver::codeData)}));

    page.widget.closeWidget();
    QCOMPARE(page.label()->text(), shown);
    // Closing sends the switch and nothing else; the last reading stays on the label.
    QCOMPARE(link.takeRequests(), QStringList{request(cZr7TdM0Driver::codeSetCommutator, off)});
}

void tst_TempWidget::silentModuleLeavesLabel()
{
    Link link(busAddress);
    link.peer.silence(cZr7TdM0Driver::codeSetCommutator);
    link.peer.silence(cZr7TdM0Driver::codeData);
    Page page(link);

    // The failed switch does not keep the refresh from being tried.
    page.widget.openWidget();

    // No reading ever arrived, so the label keeps the empty text it was built with.
    QCOMPARE(page.label()->text(), QString());
    QCOMPARE(link.takeRequests(), QStringList({request(cZr7TdM0Driver::codeSetCommutator, on),
                                                request(cZr7TdM0Driver::codeData)}));
}

QTEST_MAIN(tst_TempWidget)
#include "tst_tempwidget.moc"
