#ifndef DIRECTSWEEP_H
#define DIRECTSWEEP_H

#include "zrlab/LabSweep.h"

class BiasSweep;
class UnitLink;

// A sweep window's sweep on the direct link: the measurement layer's
// BiasSweep on the workbench's shared clock, owned here, its signals passed
// on as they come.
class DirectSweep : public LabSweep
{
    Q_OBJECT
public:
    DirectSweep(UnitLink &link, quint8 address, QObject *parent = nullptr);
    ~DirectSweep() override;

    void start(const BiasSweep::Settings &settings) override;
    void requestStop() override;
    bool isRunning() const override;
    BiasSweep::Result result() const override;
    QString errorText() const override;
    QVector<BiasSweep::Point> points() const override;
    double startUa() const override;
    double finalUa() const override;
    QString returnError() const override;
    QString endStateText() const override;

    // The sweep inside, for what only the direct link has.
    BiasSweep &procedure() const { return *sweep; }

signals:
    // The sweep took its module or let it go: MeasureProcedure::holderOf changed.
    void holdChanged();

private:
    UnitLink &link;
    BiasSweep *sweep;
};

#endif // DIRECTSWEEP_H
