#ifndef LABWINDOW_H
#define LABWINDOW_H

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMainWindow>
#include <QMessageBox>
#include <QMap>
#include <QPointer>
#include <QSet>

class DirectSource;
class HistoryRecorder;
class LabSource;
class LabLogger;
class LogIntervalBox;
class QLabel;
class QTimer;
class SspdCard;
class SweepWindow;
class TempCard;
class TrendView;

namespace Ui {
class LabWindow;
}

// The workbench's main window: one card per module of the unit, all polled,
// the trends below them, logging, sweeps, and the state of the connection
// in the status bar at all times. Nothing here waits: the source connects,
// the cards follow the module list as it comes, and closing the window
// ends every ramp and sweep there and then, with nothing left running.
class LabWindow : public QMainWindow
{
    Q_OBJECT
public:
    // Cards per row of the overview.
    static constexpr int cardColumns = 3;
    // Ages, staleness and the retry countdown are shown anew this often.
    static constexpr int ageTickMs = 500;
    // A failure stays in the status bar this long.
    static constexpr int messageMs = 10000;
    // A quit that ramps every module to 0 closes by then whatever is left.
    static constexpr int shutdownDeadlineMs = 60000;

    // The window takes the source and deletes it last.
    explicit LabWindow(LabSource *source, QWidget *parent = nullptr);
    // On the unit itself, over the direct link.
    LabWindow(const QHostAddress &host, quint16 port, QWidget *parent = nullptr);
    ~LabWindow() override;

    // Starts polling and connecting; the status bar follows the source.
    void start();

    LabSource &source() { return *labSource; }
    // The direct link's source; null on another one.
    DirectSource *direct() const;
    HistoryRecorder &recorder() { return *historyRecorder; }
    LabLogger &logger() { return *labLogger; }
    TrendView *trendView() const { return trends; }
    SspdCard *sspdCard(quint8 address) const { return sspdCards.value(address); }
    TempCard *tempCard(quint8 address) const { return tempCards.value(address); }
    SweepWindow *openSweep(quint8 address);
    SweepWindow *sweepWindow(quint8 address) const { return sweeps.value(address); }
    QString connectionText() const;

    // Writes a row per polling round, or per interval chosen in the toolbar.
    bool startLogging(const QString &path, QString &error);
    void stopLogging();
    LogIntervalBox *logIntervalBox() const { return logInterval; }

    // Every SSPD module to 0 uA at its card's rate and step, all at once:
    // sweeps are stopped (they go back first), ramps stopped, then each
    // module ramps to 0 once nothing else holds it.
    void rampAllToZero();
    bool isRampingAllToZero() const { return !zeroPending.isEmpty(); }
    // A bias is on, a detector latched, or a ramp or sweep runs.
    bool biasIsOn() const;
    // Ramps every module to 0, then closes, within shutdownDeadlineMs;
    // what it did goes to standard error and the status bar. why: "SIGTERM".
    void shutDownSafely(const QString &why);
    bool isShuttingDown() const { return shuttingDown; }
    // Closes without asking, leaving the bias as it is.
    void quitAsItIs();
    // The question a close asks while a bias is on; null when none is shown.
    QMessageBox *quitQuestion() const { return question; }
    static QString rampAndQuitText() { return QStringLiteral("Ramp all to 0 and quit"); }
    static QString quitAsItIsText() { return QStringLiteral("Quit as it is"); }

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_actionStartLog_triggered();
    void on_actionStopLog_triggered();
    void on_actionOpenSweep_triggered();
    void on_actionQuit_triggered();
    void on_actionAbout_triggered();
    void on_actionAllToZero_triggered();

private:
    void rebuildCards();
    void sourceStateChanged();
    void tick();
    void showMessage(const QString &text);
    void updateLogText();
    void endProcedures();
    void setTabChain();
    void advanceZero();
    void askBeforeQuit();
    void report(const QString &text);
    // The window as it was left last time, and as it is now, in the settings.
    void restoreWindowState();
    void keepWindowState();
    void showIdentityTo(SweepWindow *window, quint8 address);
    void showSweepFile(const QString &path);

    Ui::LabWindow *ui;
    LabSource *labSource;
    HistoryRecorder *historyRecorder;
    LabLogger *labLogger;
    TrendView *trends;
    QTimer *ageTimer;
    QLabel *connectionLabel;
    QLabel *logLabel;
    LogIntervalBox *logInterval;
    QMap<quint8, SspdCard *> sspdCards;
    QMap<quint8, TempCard *> tempCards;
    // The open sweep windows; each leaves the map when it is destroyed.
    QMap<quint8, SweepWindow *> sweeps;
    QElapsedTimer lostFor;
    // Modules still to be brought to 0, and those whose ramp to 0 was started.
    QSet<quint8> zeroPending;
    QSet<quint8> zeroStarted;
    bool shuttingDown = false;
    QElapsedTimer shutdownClock;
    // Set once the user (or a signal) has decided: the next close goes ahead.
    bool closeDecided = false;
    QPointer<QMessageBox> question;
};

#endif // LABWINDOW_H
