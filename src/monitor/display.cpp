#include "monitor/main_form.h"

void TForm1::ShowStatusReply(const StatusReply&) {}
void TForm1::ShowParameterRecord(const ParameterRecord&) {}
