#ifndef FIRSTREADINGPAINT_H
#define FIRSTREADINGPAINT_H

#include <QElapsedTimer>
#include <QObject>

// Watches the whole application for the first paint of a page's reading
// label that carries a reading: the moment the user sees the first page
// with its values.
class FirstReadingPaint : public QObject
{
    Q_OBJECT
public:
    FirstReadingPaint(const QElapsedTimer &clock, QObject *parent = nullptr);

    bool seen() const { return paintedNs >= 0; }
    // Nanoseconds on the clock given to the constructor; -1 until seen.
    qint64 atNs() const { return paintedNs; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    const QElapsedTimer &clock;
    qint64 paintedNs = -1;
};

#endif // FIRSTREADINGPAINT_H
