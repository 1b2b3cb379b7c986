#ifndef LOGINTERVALBOX_H
#define LOGINTERVALBOX_H

#include <QDoubleSpinBox>

// How often the log writes a row, in seconds: from the polling's own
// interval (every round) up to LabLogger::longestIntervalMs.
class LogIntervalBox : public QDoubleSpinBox
{
    Q_OBJECT
public:
    explicit LogIntervalBox(QWidget *parent = nullptr);

    int intervalMs() const;
    // Kept within the range, to its half seconds.
    void setIntervalMs(int ms);
};

#endif // LOGINTERVALBOX_H
