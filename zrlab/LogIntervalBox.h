#ifndef LOGINTERVALBOX_H
#define LOGINTERVALBOX_H

#include <QComboBox>

// How often the log writes a row: one of LabLogger::intervalsMs().
class LogIntervalBox : public QComboBox
{
    Q_OBJECT
public:
    explicit LogIntervalBox(QWidget *parent = nullptr);

    int intervalMs() const;
    // An interval not offered leaves the choice as it is.
    void setIntervalMs(int ms);
    // "0.5 s", "10 s", "1 min"
    static QString text(int ms);
};

#endif // LOGINTERVALBOX_H
