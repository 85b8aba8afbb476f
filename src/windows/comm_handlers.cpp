/*
 * Defines the form's MenuCOMClick handler with a body that does nothing.
 */
#include "monitor/main_form.h"

void TForm1::MenuCOMClick() {}
