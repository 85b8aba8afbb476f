#pragma once

class QTimer;

// "Start" enables a timer and leaves a running count alone (QTimer::start() would restart it).
void StartTimer(QTimer* timer);
// "Restart": stop, then start, so a full interval begins anew.
void RestartTimer(QTimer* timer);
void StopTimer(QTimer* timer);
// Sets the period without disturbing whether the timer runs; a running timer begins the new period.
void SetTimerInterval(QTimer* timer, int milliseconds);
