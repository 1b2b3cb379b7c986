#ifndef LABELPAINT_H
#define LABELPAINT_H

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QLabel;

// Watches one label for its first paint with a given text: the moment the
// user sees a new value on a card.
class LabelPaint : public QObject
{
    Q_OBJECT
public:
    LabelPaint(QLabel *label, const QElapsedTimer &clock, QObject *parent = nullptr);

    // Waits for this text from now on; what was seen before is forgotten.
    void expect(const QString &text);
    bool seen() const { return paintedNs >= 0; }
    // Nanoseconds on the clock given to the constructor; -1 until seen.
    qint64 atNs() const { return paintedNs; }

signals:
    void painted();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *label;
    const QElapsedTimer &clock;
    QString wanted;
    qint64 paintedNs = -1;
};

#endif // LABELPAINT_H
