#ifndef SIMMODULE_H
#define SIMMODULE_H

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// One simulated plug-in module on the control unit's bus. It answers the
// commands common to every module (codes 0 to 12); kinds with their own
// command sets derive from it and answer codes 16 and above.
class SimModule
{
public:
    SimModule(quint8 address, const QString &typeText, quint32 seed);
    virtual ~SimModule();

    // The module for a type text: a kind the simulator models, or a module
    // that knows only the common commands.
    static std::unique_ptr<SimModule> create(quint8 address, const QString &typeText, quint32 seed);

    quint8 address() const { return moduleAddress; }
    QString typeText() const { return moduleType; }

    // The data of the module's answer to one request, or nothing when the
    // module stays silent (a command it does not know).
    std::optional<QByteArray> answer(quint8 command, const QByteArray &data);

    // Identity texts (codes 6 to 10) and the 12-byte identifier (code 5).
    QString identityText(quint8 code) const;
    QByteArray udid() const { return moduleUdid; }

protected:
    virtual std::optional<QByteArray> moduleAnswer(quint8 command, const QByteArray &data);
    // Short device type text ("ZR7SD"); the module kinds override it.
    virtual QString deviceTypeText() const;
    virtual QString descriptionText() const;

    quint32 seed() const { return moduleSeed; }

private:
    quint8 moduleAddress;
    QString moduleType;
    quint32 moduleSeed;
    QByteArray moduleUdid;
};

#endif // SIMMODULE_H
