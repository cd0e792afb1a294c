// The reference of the window benchmarks: the least a Qt Widgets program does
// to show a window, one titled QWidget.
//   bare_qt_window [TITLE]
#include <QApplication>
#include <QString>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("bare"));
    window.show();
    return QApplication::exec();
}
