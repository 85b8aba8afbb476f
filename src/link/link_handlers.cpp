#include "monitor/main_form.h"

void TForm1::ConnectClick() {}
void TForm1::CommAfterOpen() {}
void TForm1::CommAfterClose() {}
void TForm1::CommRxChar(int) {}
void TForm1::ParseOutput(const QByteArray&) {}
void TForm1::ReadClick() {}
void TForm1::ADCClick() {}
void TForm1::TimerTimer() {}
void TForm1::TimeoutTimer() {}
void TForm1::ShowCommsClick() {}
void TForm1::ClearClick() {}
void TForm1::WriteCommand(const QByteArray&) {}
