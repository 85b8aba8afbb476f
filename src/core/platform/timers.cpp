/*
 * Wraps QTimer calls so that keeping, restarting and ending a running count are separate
 * operations; the timer must not be null.
 */
#include "core/platform/timers.h"

#include <QTimer>

void StartTimer(QTimer* timer) {
    if (!timer->isActive())
        timer->start();
}

void RestartTimer(QTimer* timer) {
    timer->stop();
    timer->start();
}

void StopTimer(QTimer* timer) {
    timer->stop();
}

void SetTimerInterval(QTimer* timer, int milliseconds) {
    timer->setInterval(milliseconds);
}
