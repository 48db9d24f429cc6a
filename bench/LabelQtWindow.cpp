// The peer of the start-up figure: a Qt Widgets program that shows what any window of Japanese
// text must, one QLabel of a line of it in the program's own interface font, built with the same
// compiler and flags as the program itself.
#include "InterfaceFont.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QLabel label(QStringLiteral("↓移動元フォルダをDropしてください"));
    label.setFont(InterfaceFont::make(label.font()));
    label.show();
    return application.exec();
}
