/*
 * Defines three unit handlers of TForm1 with empty bodies.
 */
#include "monitor/main_form.h"

void TForm1::CelciusClick() {}
void TForm1::FahrenheitClick() {}
void TForm1::UpdateCtoF() {}
