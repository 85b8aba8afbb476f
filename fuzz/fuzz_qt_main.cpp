// The widgets some checks read need an application object; made once, offscreen.
#include <QApplication>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Never destroyed: Qt's exit-time clean-up after windows existed crashes in static teardown.
    static QApplication* app = new QApplication(*argc, *argv);
    (void)app;
    return 0;
}
