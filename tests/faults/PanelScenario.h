#ifndef PANELSCENARIO_H
#define PANELSCENARIO_H

#include "transport/zrUnitService.h"
#include "app/MainDialog.h"
#include "SimBytes.h"
#include "zrSimulator.h"

#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QVector>

// The real main window against an in-process simulated unit that carries an
// SSPD driver module (page 0) and a temperature module (page 1). The window
// always uses port 9876, so each test executable passes its own loopback address.
class PanelScenario
{
public:
    static constexpr quint8 sspdAddress = 3;
    static constexpr quint8 tempAddress = 12;

    explicit PanelScenario(const QHostAddress &address) : unitAddress(address)
    {
        unit.addModule(sspdAddress, QStringLiteral("ZR7SDM0V1"));
        unit.addModule(tempAddress, QStringLiteral("ZR7TDM0V1"));
        QObject::connect(&unit, &zrSimulator::frameReceived, &unit,
                         [this](quint8 address, quint8, const QByteArray &) { requests.append(address); });
    }

    bool listen() { return unit.listen(unitAddress, zrUnitService::port); }

    // Shows the window and runs its start-up: the list query, the pages, the polling.
    void start()
    {
        window.setAddress(unitAddress);
        window.show();
        window.initialize();
    }

    // The SSPD module's bias current, set on the module itself: the next
    // reading the page shows carries it.
    void setBiasMicroamps(double microamps)
    {
        constexpr quint8 setCurrentCode = 18;
        constexpr double amperesPerMicroampere = 1e-6;
        unit.module(sspdAddress)->answer(setCurrentCode,
                                         SimBytes::floatBytes(static_cast<float>(microamps * amperesPerMicroampere)));
    }

    QString pageText(int page) const
    {
        QWidget *w = stack()->widget(page);
        auto *label = w ? w->findChild<QLabel *>(QStringLiteral("lbData")) : nullptr;
        return label ? label->text() : QString();
    }

    // Whether the SSPD page shows this bias current (the voltage line carries noise).
    bool showsCurrent(double microamps) const
    {
        return pageText(0).startsWith(currentText(microamps));
    }

    static QString currentText(double microamps)
    {
        return QStringLiteral("I: %1 uA").arg(microamps, 6, 'f', 1);
    }

    int requestCount(quint8 address) const { return requests.count(address); }
    int pageCount() const { return stack()->count(); }
    QListWidget *list() const { return window.findChild<QListWidget *>(QStringLiteral("listWidget")); }
    QStackedWidget *stack() const { return window.findChild<QStackedWidget *>(QStringLiteral("stackedWidget")); }

    const QHostAddress unitAddress;
    zrSimulator unit;
    // Declared after the unit: the window goes first.
    MainDialog window;

private:
    QVector<quint8> requests;
};

#endif // PANELSCENARIO_H
