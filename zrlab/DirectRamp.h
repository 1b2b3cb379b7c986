#ifndef DIRECTRAMP_H
#define DIRECTRAMP_H

#include "zrlab/LabRamp.h"

class BiasRamp;
class UnitLink;

// A card's ramp on the direct link: the measurement layer's BiasRamp on the
// workbench's shared clock, owned here, its signals passed on as they come.
class DirectRamp : public LabRamp
{
    Q_OBJECT
public:
    DirectRamp(UnitLink &link, quint8 address, QObject *parent = nullptr);
    ~DirectRamp() override;

    void start(const BiasRamp::Settings &settings) override;
    void startFrom(double startUa, const BiasRamp::Settings &settings) override;
    void requestStop() override;
    bool isRunning() const override;
    BiasRamp::Result result() const override;
    double setUa() const override;
    QString errorText() const override;

    // The ramp inside, for what only the direct link has.
    BiasRamp &procedure() const { return *ramp; }

signals:
    // The ramp took its module or let it go: MeasureProcedure::holderOf changed.
    void holdChanged();

private:
    // After a start: the module is the ramp's now, unless it was refused.
    void claimed();

    UnitLink &link;
    BiasRamp *ramp;
};

#endif // DIRECTRAMP_H
