/*
 * Defines the editing functions of the main form with fixed results: the handlers have empty
 * bodies, the range check returns 0 and the conversions return an empty string.
 */
#include "monitor/main_form.h"

int CheckValueRange(const QString&, double, double) { return 0; }
// Both limits are constants, whichever temperature unit is selected.
double MinTemperatureLimit() { return -25.0; }
double MaxTemperatureLimit() { return 100.0; }

void TForm1::ebChange(QObject*) {}
void TForm1::ebExit(QObject*) {}
void TForm1::eb3Exit() {}
void TForm1::ebSpinTempClick(QObject*) {}
void TForm1::ebSpinTimeClick(QObject*) {}
void TForm1::SpinMouseDown(QObject*) {}
void TForm1::SpinMouseUp(QObject*) {}
void TForm1::SpinClickTimerTimer() {}
void TForm1::ModeClick() {}
void TForm1::LockoutClick() {}
void TForm1::LockoutMouseDown() {}
QString ConvertTemperatureText(const QString&, const QString&, bool, double, double) { return {}; }
QString TForm1::ConvertCtoF(const QString&, const QString&, bool) { return {}; }
