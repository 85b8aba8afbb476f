// The yardstick for zavo's start-up and memory: a bare window of the same toolkit, one label.
// Built twice: as it is, and linked with the chart library as well (BARE_WITH_CHARTS), so
// the bench can tell what loading that library at exec costs.
#include <QApplication>
#include <QLabel>
#ifdef BARE_WITH_CHARTS
#include <QChart>
#endif

int main(int argc, char** argv) {
    QApplication app(argc, argv);
#ifdef BARE_WITH_CHARTS
    // Never true: only keeps the library needed, as zavo needs it, without using it.
    if (argc > 1000)
        delete new QChart();
#endif
    QLabel label(QStringLiteral("A bare window"));
    label.resize(534, 362);
    label.show();
    return QApplication::exec();
}
