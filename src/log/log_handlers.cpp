/*
 * Defines three logging handlers of TForm1 with empty bodies.
 */
#include "monitor/main_form.h"

void TForm1::EnableLoggingClick() {}
void TForm1::LogSetup1Click() {}
void TForm1::LogTimerTimer() {}
