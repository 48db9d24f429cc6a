// The second peer of the start-up figure: the least a Qt Widgets program does to show a window, one
// empty QWidget, built with the same compiler and flags as the program itself.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.show();
    return application.exec();
}
