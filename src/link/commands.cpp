/*
 * Defines three click handlers of TForm1 with empty bodies.
 */
#include "monitor/main_form.h"

void TForm1::WriteClick() {}
void TForm1::RelayClick() {}
void TForm1::DefaultsClick(QObject*) {}
