/*
 * Holds the workbench together: it owns the source, keeps one card per listed module, opens sweep
 * windows, starts and stops the log, and decides how the program may end. The source's signals
 * drive the cards and the connection text, while a timer calls tick() for ages, the retry
 * countdown and the way to 0. Bringing the bias to 0 is a small state machine in advanceZero(),
 * fed by rampAllToZero(). Quitting goes through closeEvent(), which lets the window close only
 * when no bias is on or closeDecided is set.
 */
#include "LabWindow.h"
#include "ui_LabWindow.h"

#include "measure/RampPlan.h"
#include "zrlab/DirectSource.h"
#include "zrlab/HistoryRecorder.h"
#include "zrlab/LabLogger.h"
#include "zrlab/LabOptions.h"
#include "zrlab/LabRamp.h"
#include "zrlab/LabSource.h"
#include "zrlab/LabSweep.h"
#include "zrlab/LogHeader.h"
#include "zrlab/LogIntervalBox.h"
#include "zrlab/SaveFileDialog.h"
#include "zrlab/SspdCard.h"
#include "zrlab/SweepFileReader.h"
#include "zrlab/SweepWindow.h"
#include "zrlab/TempCard.h"
#include "zrlab/TrendView.h"
#include "zrlab/WindowStateStore.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

constexpr int msPerSecond = 1000;
constexpr int overviewStretch = 3;
constexpr int trendStretch = 2;
// Room for two rows of cards above the trends at the start.
constexpr int overviewHeight = 420;
constexpr int trendHeight = 520;

// The widgets Tab stops at inside container, in the order of its own chain.
QList<QWidget *> tabStops(QWidget *container)
{
    QList<QWidget *> stops;
    // The focus chain is a ring through the whole window, so the walk passes widgets outside the
    // container and ends when it comes back round to it.
    for (QWidget *w = container->nextInFocusChain(); w && w != container; w = w->nextInFocusChain()) {
        if (!container->isAncestorOf(w))
            continue;
        if ((w->focusPolicy() & Qt::TabFocus) && !stops.contains(w))
            stops << w;
        // Ends the walk as well if the ring returns to the first stop without meeting the
        // container.
        if (stops.size() > 1 && w == stops.first())
            break;
    }
    return stops;
}

// Ramps and sweeps the window keeps: sweeps going back after their window closed.
bool keepsProcedures(const QObject &window)
{
    return !window.findChildren<LabSweep *>(QString(), Qt::FindDirectChildrenOnly).isEmpty()
           || !window.findChildren<LabRamp *>(QString(), Qt::FindDirectChildrenOnly).isEmpty();
}

} // namespace

LabWindow::LabWindow(const QHostAddress &host, quint16 port, QWidget *parent)
    : LabWindow(new DirectSource(host, port), parent)
{
}

// Takes over the source and builds the window around it, but opens nothing: reading begins with
// start().
LabWindow::LabWindow(LabSource *source, QWidget *parent)
    : QMainWindow(parent),
      ui(new Ui::LabWindow),
      labSource(source),
      historyRecorder(new HistoryRecorder(*labSource, this)),
      labLogger(new LabLogger(*labSource, this)),
      ageTimer(new QTimer(this)),
      connectionLabel(new QLabel(this)),
      logLabel(new QLabel(this)),
      logInterval(new LogIntervalBox(this))
{
    // From here the source belongs to the window, which deletes it in its destructor.
    labSource->setParent(this);
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("zrlab — %1").arg(labSource->unitText()));
    // The trends are not in the form. They are created once setupUi() has made the splitter, and
    // become its second pane.
    trends = new TrendView(*historyRecorder, ui->splitter);
    ui->splitter->addWidget(trends);
    ui->splitter->setStretchFactor(0, overviewStretch);
    ui->splitter->setStretchFactor(1, trendStretch);
    ui->splitter->setSizes({overviewHeight, trendHeight});
    connectionLabel->setObjectName(QStringLiteral("connectionLabel"));
    logLabel->setObjectName(QStringLiteral("logLabel"));
    statusBar()->addPermanentWidget(logLabel);
    statusBar()->addPermanentWidget(connectionLabel);
    logLabel->hide();
    ui->toolBar->addSeparator();
    auto *intervalLabel = new QLabel(QStringLiteral("Log e&very "), this);
    intervalLabel->setBuddy(logInterval);
    ui->toolBar->addWidget(intervalLabel);
    ui->toolBar->addWidget(logInterval);
    // Has to follow the set-up above: the kept splitter state needs both panes in place, and it
    // replaces the starting sizes.
    restoreWindowState();

    connect(labSource, &LabSource::stateChanged, this, &LabWindow::sourceStateChanged);
    connect(labSource, &LabSource::modulesChanged, this, &LabWindow::rebuildCards);
    connect(trends, &TrendView::statusMessage, this, &LabWindow::showMessage);
    connect(labLogger, &LabLogger::rowsChanged, this, &LabWindow::updateLogText);
    // The logger gave up on its own, so the controls go back to where stopLogging() would put
    // them.
    connect(labLogger, &LabLogger::failed, this, [this](const QString &error) {
        showMessage(error);
        ui->actionStartLog->setEnabled(true);
        ui->actionStopLog->setEnabled(false);
        logInterval->setEnabled(true);
        updateLogText();
    });
    // A sweep window follows its module's identity: another module in the
    // slot brings its own sweep settings.
    connect(labSource, &LabSource::identityRead, this, [this](quint8 address) {
        if (SweepWindow *window = sweeps.value(address))
            showIdentityTo(window, address);
    });
    // Only set up here; start() sets it running.
    ageTimer->setInterval(ageTickMs);
    connect(ageTimer, &QTimer::timeout, this, &LabWindow::tick);
    sourceStateChanged();
}

LabWindow::~LabWindow()
{
    // What runs on the source goes before the source: sweeps and ramps
    // with their windows and cards.
    endProcedures();
    // Each sweep window leaves the map as it goes.
    qDeleteAll(sweeps.values());
    qDeleteAll(sspdCards);
    qDeleteAll(tempCards);
    sspdCards.clear();
    tempCards.clear();
    delete labSource;
    delete ui;
}

// Applies only what was kept, so that a first start keeps the sizes and choices set in the
// constructor.
void LabWindow::restoreWindowState()
{
    const WindowStateStore::State kept = WindowStateStore::load();
    if (!kept.geometry.isEmpty())
        restoreGeometry(kept.geometry);
    if (!kept.windowState.isEmpty())
        restoreState(kept.windowState);
    if (!kept.splitter.isEmpty())
        ui->splitter->restoreState(kept.splitter);
    // A choice with nothing chosen but some quantities offered is restored too: the user had
    // switched them all off.
    if (!kept.offered.isEmpty() || !kept.chosen.isEmpty())
        trends->setChoice({kept.chosen, kept.offered});
    // Here 0 is a kept value and a negative number means none was kept; for the log interval
    // below, 0 also means none.
    if (kept.trendWindowMs >= 0)
        trends->setWindowMs(kept.trendWindowMs);
    if (kept.logIntervalMs > 0)
        logInterval->setIntervalMs(kept.logIntervalMs);
}

// The counterpart of restoreWindowState(). It reads the live widgets, so closeEvent() calls it
// before anything is taken down.
void LabWindow::keepWindowState()
{
    WindowStateStore::State now;
    now.geometry = saveGeometry();
    now.windowState = saveState();
    now.splitter = ui->splitter->saveState();
    const TrendView::Choice choice = trends->choice();
    now.chosen = choice.chosen;
    now.offered = choice.offered;
    now.trendWindowMs = trends->windowMs();
    now.logIntervalMs = logInterval->intervalMs();
    WindowStateStore::save(now);
}

void LabWindow::showIdentityTo(SweepWindow *window, quint8 address)
{
    const LabSource::Identity id = labSource->identity(address);
    window->setModuleIdentity(id.udidHex, id.firmware);
}

// Null when the window works through another kind of source.
DirectSource *LabWindow::direct() const
{
    return qobject_cast<DirectSource *>(labSource);
}

// labMain() queues this call, so the window is up before the source starts connecting. The state
// is shown once more at the end, whatever open() changed.
void LabWindow::start()
{
    ageTimer->start();
    labSource->open();
    sourceStateChanged();
}

QString LabWindow::connectionText() const
{
    const int modules = labSource->addresses().size();
    switch (labSource->state()) {
    case LabSource::State::Disconnected:
        return QStringLiteral("Not connected");
    case LabSource::State::Connecting:
        return QStringLiteral("Connecting to %1…").arg(labSource->unitText());
    case LabSource::State::Connected:
        return QStringLiteral("Connected to %1 with %2 module%3")
            .arg(labSource->unitText())
            .arg(modules)
            .arg(modules == 1 ? QString() : QStringLiteral("s"));
    case LabSource::State::Lost: {
        // What is left of the pause, rounded up to whole seconds: a delay of 5000 ms with 1200 ms
        // gone leaves 3800 ms and shows 4 s. It stops at 0 when the attempt is late.
        const qint64 leftMs = std::max<qint64>(0, labSource->retryDelayMs() - lostFor.elapsed());
        return QStringLiteral("Connection to %1 lost, retrying in %2 s")
            .arg(labSource->unitText())
            .arg(static_cast<int>(std::ceil(double(leftMs) / msPerSecond)));
    }
    case LabSource::State::Reconnecting:
        return QStringLiteral("Connection to %1 lost, retrying now").arg(labSource->unitText());
    }
    return QString();
}

void LabWindow::sourceStateChanged()
{
    // Starts the clock that the countdown in connectionText() is measured against, anew for each
    // loss.
    if (labSource->state() == LabSource::State::Lost)
        lostFor.start();
    connectionLabel->setText(connectionText());
    const bool connected = labSource->isConnected();
    connectionLabel->setStyleSheet(connected ? QString() : QStringLiteral("QLabel { color: #b71c1c; font-weight: bold; }"));
}

// Refreshes what changes with time alone and no signal announces: the retry countdown, the age of
// each reading, and the wait for modules on their way to 0.
void LabWindow::tick()
{
    connectionLabel->setText(connectionText());
    const qint64 now = labSource->elapsedMs();
    auto ageOf = [this, now](quint8 address) {
        const Poller::ModuleStatus s = labSource->status(address);
        // A module that has not answered yet has a negative time; its age then counts from the
        // start of the source's clock.
        return s.lastAnswerMs < 0 ? now : now - s.lastAnswerMs;
    };
    for (SspdCard *card : qAsConst(sspdCards))
        card->showAge(ageOf(card->address()), labSource->isStale(card->address()));
    for (TempCard *card : qAsConst(tempCards))
        card->showAge(ageOf(card->address()), labSource->isStale(card->address()));
    // While shutting down this goes on even with nothing pending, since advanceZero() also watches
    // the deadline and ends the program.
    if (!zeroPending.isEmpty() || shuttingDown)
        advanceZero();
}

void LabWindow::showMessage(const QString &text)
{
    statusBar()->showMessage(text, messageMs);
}

// Brings the cards in line with the source's list in three steps: remove the cards that no longer
// fit, empty the grid, then place kept and new cards in list order. Deleting a layout item leaves
// its card alive.
void LabWindow::rebuildCards()
{
    // A card whose module is still listed, as the same kind, stays, and its
    // ramp with it; the others go, and new modules get cards.
    const QVector<quint8> listed = labSource->addresses();
    for (auto it = sspdCards.begin(); it != sspdCards.end();) {
        if (!listed.contains(it.key()) || labSource->kindOf(it.key()) != ModuleKind::Sspd) {
            delete it.value();
            // erase() returns the next entry, so only the other branch moves the iterator on.
            it = sspdCards.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = tempCards.begin(); it != tempCards.end();) {
        if (!listed.contains(it.key()) || labSource->kindOf(it.key()) != ModuleKind::Temperature) {
            delete it.value();
            it = tempCards.erase(it);
        } else {
            ++it;
        }
    }
    // The grid laid out anew in list order.
    while (QLayoutItem *item = ui->cardGrid->takeAt(0))
        delete item;
    // A grid layout never loses rows, so the stretch given to a lower row by an earlier layout has
    // to be cleared.
    for (int row = 0; row < ui->cardGrid->rowCount(); ++row)
        ui->cardGrid->setRowStretch(row, 0);

    int index = 0;
    for (const quint8 address : listed) {
        QGroupBox *card = nullptr;
        if (labSource->kindOf(address) == ModuleKind::Sspd) {
            SspdCard *sspd = sspdCards.value(address);
            if (!sspd) {
                sspd = new SspdCard(*labSource, address, ui->overview);
                connect(sspd, &SspdCard::statusMessage, this, &LabWindow::showMessage);
                connect(sspd, &SspdCard::biasChangedWhileAway, labLogger, &LabLogger::note);
                connect(sspd, &SspdCard::sweepRequested, this, [this](quint8 a) { openSweep(a); });
                // Moves the way to 0 on as soon as a ramp ends, without waiting for the next tick.
                connect(sspd, &SspdCard::rampEnded, this, [this] {
                    if (!zeroPending.isEmpty())
                        advanceZero();
                });
                sspdCards.insert(address, sspd);
            }
            card = sspd;
        } else if (labSource->kindOf(address) == ModuleKind::Temperature) {
            TempCard *temp = tempCards.value(address);
            if (!temp) {
                temp = new TempCard(*labSource, address, ui->overview);
                connect(temp, &TempCard::statusMessage, this, &LabWindow::showMessage);
                tempCards.insert(address, temp);
            }
            card = temp;
        }
        // A module of any other kind gets no card and takes no cell, because index is not moved
        // on.
        if (!card)
            continue;
        // Filled row by row: with three columns, index 4 would land in row 1, column 1.
        ui->cardGrid->addWidget(card, index / cardColumns, index % cardColumns, Qt::AlignTop);
        ++index;
    }
    // An empty row below the last card takes the spare height, so the cards stay together at the
    // top.
    ui->cardGrid->setRowStretch(index / cardColumns + 1, 1);
    setTabChain();
    connectionLabel->setText(connectionText());
    // Gives new cards their age at once.
    tick();
}

// New widgets join the end of Qt's focus chain, so the order has to be set again after each
// rebuild.
void LabWindow::setTabChain()
{
    // Reading order: the cards row by row, each in its own order, then the trends.
    QList<QWidget *> order;
    for (int i = 0; i < ui->cardGrid->count(); ++i) {
        if (QWidget *card = ui->cardGrid->itemAt(i)->widget())
            order << tabStops(card);
    }
    order << tabStops(trends);
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
}

// Keeps one sweep window per module: a second request brings the open one to the front with the
// card's present limits. Returns null when the address has no SSPD card.
SweepWindow *LabWindow::openSweep(quint8 address)
{
    SspdCard *card = sspdCards.value(address);
    if (!card)
        return nullptr;
    SweepWindow *window = sweeps.value(address);
    if (!window) {
        window = new SweepWindow(labSource, address, card->biasSettings().limits, this);
        window->setAttribute(Qt::WA_DeleteOnClose);
        connect(window, &SweepWindow::statusMessage, this, &LabWindow::showMessage);
        // The card's bias controls are off while its module's sweep runs.
        connect(window, &SweepWindow::runningChanged, card, &SspdCard::updateControls);
        // The pointer is only compared, not used, as the window is already being destroyed. The
        // comparison protects a newer window entered under the same address.
        connect(window, &QObject::destroyed, this, [this, address, window] {
            if (sweeps.value(address) == window)
                sweeps.remove(address);
        });
        sweeps.insert(address, window);
        showIdentityTo(window, address);
    }
    // Done for a window that was already open as well, since the card's limits may have changed
    // since.
    window->setLimits(card->biasSettings().limits);
    window->setLimitsSource(card->limitsSource());
    // The card's rate and step when the sweep starts; the card's last ones
    // if it went meanwhile.
    QPointer<SspdCard> guard(card);
    // Shared, because the function below outlives this call and has to remember the values from
    // one question to the next.
    auto last = std::make_shared<SweepWindow::ModuleRamp>();
    window->setModuleRampSource([guard, last] {
        if (guard) {
            const BiasSettingsStore::Settings bias = guard->biasSettings();
            *last = {bias.rateUaPerS, bias.stepUa};
        }
        return *last;
    });
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

// Starts a log of the modules listed at this moment. On failure it returns false with the reason
// in error and leaves the controls as they were.
bool LabWindow::startLogging(const QString &path, QString &error)
{
    QVector<QPair<quint8, ModuleKind>> modules;
    LogHeader::Info info;
    info.unitText = labSource->unitText();
    info.program = LabOptions::versionText().trimmed();
    info.startedUtc = QDateTime::currentDateTimeUtc();
    // Rows cannot come faster than readings: 100 ms chosen with a poll interval of 500 ms gives
    // 500 ms. The header and the logger get the same number.
    info.intervalMs = std::max(logInterval->intervalMs(), labSource->pollIntervalMs());
    // The list is taken once, so that the columns and the header name the same modules.
    const QVector<quint8> addresses = labSource->addresses();
    for (const quint8 address : addresses)
        modules.append({address, labSource->kindOf(address)});
    info.modules = LogHeader::modulesOf(*labSource, addresses);
    if (!labLogger->start(path, modules, LogHeader::text(info), info.intervalMs, error))
        return false;
    // The interval stands in the file's header, so it cannot be changed while the log runs.
    logInterval->setEnabled(false);
    ui->actionStartLog->setEnabled(false);
    ui->actionStopLog->setEnabled(true);
    updateLogText();
    return true;
}

void LabWindow::stopLogging()
{
    // Taken before stop(), so that the message gives the count of the log that was running.
    const int rows = labLogger->rows();
    labLogger->stop();
    ui->actionStartLog->setEnabled(true);
    ui->actionStopLog->setEnabled(false);
    logInterval->setEnabled(true);
    updateLogText();
    showMessage(QStringLiteral("Logging stopped: %1 rows in %2").arg(rows).arg(labLogger->path()));
}

void LabWindow::updateLogText()
{
    logLabel->setVisible(labLogger->isLogging());
    logLabel->setText(QStringLiteral("Logging to %1: %2 rows").arg(QFileInfo(labLogger->path()).fileName()).arg(labLogger->rows()));
    logLabel->setToolTip(labLogger->path());
}

// Decides whether closing the window needs a question. Yes, if a card ramps, something holds a
// module's bias, the last reading shows a bias or a latched detector, or the window still keeps a
// ramp or sweep of its own.
bool LabWindow::biasIsOn() const
{
    for (SspdCard *card : sspdCards) {
        if (card->isRamping() || !labSource->holderOf(card->address()).isEmpty())
            return true;
        // A current within the set point tolerance of 0 counts as off; the absolute value covers
        // negative bias too.
        if (card->hasReading() && (std::abs(card->currentUa()) > RampPlan::setPointToleranceUa || card->isLatched()))
            return true;
    }
    return keepsProcedures(*this);
}

// Asks whatever runs to stop and notes every SSPD module as pending; the ramps themselves are
// started by advanceZero(), at once for idle modules and later for busy ones. A second call begins
// again from the full list.
void LabWindow::rampAllToZero()
{
    zeroStarted.clear();
    zeroPending.clear();
    // Filled before anything is stopped, because the rampEnded handler does nothing while the list
    // is empty.
    for (SspdCard *card : qAsConst(sspdCards))
        zeroPending.insert(card->address());
    // Sweeps go back to where they started first, ramps end at their next step.
    for (SweepWindow *w : qAsConst(sweeps))
        w->stop();
    for (LabSweep *p : findChildren<LabSweep *>(QString(), Qt::FindDirectChildrenOnly))
        p->requestStop();
    for (LabRamp *p : findChildren<LabRamp *>(QString(), Qt::FindDirectChildrenOnly))
        p->requestStop();
    for (SspdCard *card : qAsConst(sspdCards))
        card->stopRamp();
    showMessage(QStringLiteral("Every module ramps to 0 µA"));
    advanceZero();
}

// Moves each pending module one step on and never waits in place. A module idle with a fresh
// reading gets its ramp; while that runs it counts as busy; found idle again, it is done and
// leaves the list. When shutting down, an empty list or the deadline leads to the final report and
// the close.
void LabWindow::advanceZero()
{
    for (auto it = zeroPending.begin(); it != zeroPending.end();) {
        SspdCard *card = sspdCards.value(*it);
        // The module left the list of modules, or is now of another kind.
        if (!card) {
            it = zeroPending.erase(it);
            continue;
        }
        const bool busy = card->isRamping() || card->isSwitching() || !labSource->holderOf(*it).isEmpty();
        // Without a fresh reading nothing is started and nothing is counted as done; the module
        // stays pending for the next call.
        if (busy || !card->hasReading() || card->isStale()) {
            ++it;
            continue;
        }
        // Its ramp was started by an earlier call and has ended, well or not. It is not tried
        // again; the report gives the current actually read.
        if (zeroStarted.contains(*it)) {
            it = zeroPending.erase(it);
            continue;
        }
        // This mark is how a later call tells "ramp ended" from "not started yet".
        zeroStarted.insert(*it);
        card->rampTo(0.0);
        ++it;
    }
    // Asked for from the menu, the work ends here and the program stays open.
    if (!shuttingDown)
        return;
    const bool timeUp = shutdownClock.hasExpired(shutdownDeadlineMs);
    if (!zeroPending.isEmpty() && !timeUp)
        return;
    // Names the last reading of each module, so that the user can see where the bias was left even
    // when time ran out.
    for (SspdCard *card : qAsConst(sspdCards)) {
        QString where = card->hasReading() ? QStringLiteral("at %1").arg(RampPlan::uaText(card->currentUa()))
                                           : QStringLiteral("never read");
        if (card->isStale())
            where = QStringLiteral("not answering, last read %1").arg(where);
        // The last two texts are filled in by one arg() call, so that a percent sign in the first
        // is not taken for a place marker.
        report(QStringLiteral("module %1: %2%3")
                   .arg(card->address())
                   .arg(where, zeroPending.contains(card->address()) ? QStringLiteral(" (not brought to 0 in time)") : QString()));
    }
    // Emptied before closing, so that a ramp dropped on the way out does not lead back in here.
    zeroPending.clear();
    quitAsItIs();
}

// The way out for a signal and for the question's first button. Only the first call counts, so a
// repeat neither restarts the clock nor the ramps.
void LabWindow::shutDownSafely(const QString &why)
{
    if (shuttingDown)
        return;
    shuttingDown = true;
    // Deleted later, not now: this call may come from that box's own button.
    if (question)
        question->deleteLater();
    report(QStringLiteral("%1: ramping every module to 0 uA before quitting (at most %2 s)")
               .arg(why)
               .arg(shutdownDeadlineMs / msPerSecond));
    // Has to run before rampAllToZero(), which calls advanceZero() directly; with no SSPD card
    // that call already reports and closes.
    shutdownClock.start();
    rampAllToZero();
}

// Written to stderr as well as the status bar, since the window may be gone before anyone reads it
// there; flushed so the line is out before the program ends.
void LabWindow::report(const QString &text)
{
    std::fprintf(stderr, "zrlab: %s\n", qPrintable(text));
    std::fflush(stderr);
    showMessage(text);
}

void LabWindow::quitAsItIs()
{
    // Set before close(), because closeEvent() would otherwise ask again or, while shutting down,
    // refuse.
    closeDecided = true;
    if (question)
        question->deleteLater();
    close();
}

void LabWindow::askBeforeQuit()
{
    // One question at a time: another attempt to close brings the open one forward.
    if (question) {
        question->raise();
        return;
    }
    // Not modal in place: the cards go on polling while it is open.
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Quit zrlab"),
                                QStringLiteral("A bias is on or a detector is latched."),
                                QMessageBox::NoButton, this);
    box->setInformativeText(QStringLiteral("Ramp every module to 0 µA first, or leave the bias as it is?"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *ramp = box->addButton(rampAndQuitText(), QMessageBox::AcceptRole);
    QPushButton *asIs = box->addButton(quitAsItIsText(), QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(ramp);
    // Cancel matches neither button, so the box closes and nothing else changes.
    connect(box, &QMessageBox::buttonClicked, this, [this, ramp, asIs](QAbstractButton *clicked) {
        if (clicked == ramp)
            shutDownSafely(QStringLiteral("quit"));
        else if (clicked == asIs)
            quitAsItIs();
    });
    question = box;
    box->open();
}

void LabWindow::on_actionAllToZero_triggered()
{
    rampAllToZero();
}

// Ends everything that could still command a bias, without bringing it to 0. It runs on closing
// and again in the destructor, since a window can be destroyed without having been closed.
void LabWindow::endProcedures()
{
    for (SspdCard *card : qAsConst(sspdCards))
        card->dropRamp();
    for (SweepWindow *w : qAsConst(sweeps))
        w->dropSweep();
    // Sweeps going back on their own after their window closed.
    qDeleteAll(findChildren<LabSweep *>(QString(), Qt::FindDirectChildrenOnly));
    qDeleteAll(findChildren<LabRamp *>(QString(), Qt::FindDirectChildrenOnly));
}

// Has three outcomes: with a bias on and nothing decided it asks; while the modules are on their
// way to 0 it refuses; otherwise it closes. quitAsItIs() passes both tests because it sets
// closeDecided.
void LabWindow::closeEvent(QCloseEvent *event)
{
    if (!closeDecided && !shuttingDown && biasIsOn()) {
        event->ignore();
        askBeforeQuit();
        return;
    }
    if (shuttingDown && !closeDecided) {
        // Already on its way out, once every module is at 0.
        event->ignore();
        return;
    }
    keepWindowState();
    // Ramps and sweeps end here, where they are: the bias stays at the last
    // step the module confirmed, and nothing is written after the window.
    endProcedures();
    labLogger->stop();
    // Goes over a copy of the list, since a window takes its entry out of the map when it is
    // deleted.
    for (SweepWindow *w : sweeps.values())
        w->close();
    QMainWindow::closeEvent(event);
}

void LabWindow::on_actionStartLog_triggered()
{
    const QString suffix = QStringLiteral(".csv");
    SaveFileDialog::ask(
        this, QStringLiteral("Log every quantity to"), QStringLiteral("CSV files (*.csv)"), {suffix},
        SaveFileDialog::proposedName(QStringLiteral("log-%1").arg(labSource->unitText()), QDateTime::currentDateTime(), suffix),
        [this](const QString &path) {
            QString error;
            // Checked when the answer comes, as a log may have been started while the dialog was
            // open.
            if (!labLogger->isLogging() && !startLogging(path, error))
                showMessage(error);
        });
}

void LabWindow::on_actionStopLog_triggered()
{
    stopLogging();
}

void LabWindow::on_actionOpenSweep_triggered()
{
    SaveFileDialog::askToOpen(this, QStringLiteral("Open a sweep"), SweepFileReader::fileFilter(),
                              [this](const QString &path) { showSweepFile(path); });
}

// Shows a stored sweep in a window without a source or module. It is not entered in sweeps, so
// stopping or dropping the running sweeps passes it by.
void LabWindow::showSweepFile(const QString &path)
{
    auto *window = new SweepWindow(nullptr, 0, {}, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    QString error;
    // A file that cannot be read leaves no empty window behind, only the message.
    if (!window->open(path, error)) {
        delete window;
        showMessage(error);
        return;
    }
    window->setWindowTitle(QStringLiteral("%1 — zrlab").arg(QFileInfo(path).fileName()));
    window->show();
}

void LabWindow::on_actionQuit_triggered()
{
    // Goes through closeEvent(), so the menu asks the same question as the window's close button.
    close();
}

void LabWindow::on_actionAbout_triggered()
{
    // versionText() is "zrlab ", the version and a line end; trimming and cutting the prefix leave
    // the bare version.
    QMessageBox::about(this, QStringLiteral("About zrlab"),
                       QStringLiteral("<p><b>zrlab %1</b></p><p>The lab workbench of an SSPD driver and temperature "
                                      "module control unit: every module at a glance, live trends, bias ramps "
                                      "within limits, bias sweeps and CSV logging.</p>")
                           .arg(LabOptions::versionText().trimmed().mid(QStringLiteral("zrlab ").size())));
}
