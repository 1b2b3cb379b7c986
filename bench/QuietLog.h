#ifndef QUIETLOG_H
#define QUIETLOG_H

#include <QElapsedTimer>

#include <functional>

// The program's debug lines would cost terminal time inside the measured
// spans, and the offscreen platform's warnings say nothing about the panel:
// this handler drops both. It keeps the moment the main dialog logged the
// module list answer, which is when its start-up query ended.
namespace quietLog {

// Installs the handler and starts its clock; best before the application
// object exists, whose construction warns too. Critical messages still
// reach standard error.
void install();
// The clock that the moments below are read from.
const QElapsedTimer &clock();
// Runs as the answer line is seen.
void onModuleListAnswer(std::function<void()> action);
// Nanoseconds on clock(); -1 before the line was seen.
qint64 moduleListAnswerNs();

} // namespace quietLog

#endif // QUIETLOG_H
