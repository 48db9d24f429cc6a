// The two combo boxes and the warning box as loading and saving see them, for tests: the boxes
// start with the texts the window creates them with, and every warning is recorded.
#pragma once

#include "SettingsBoxes.h"

#include <QStringList>

class FakeSettingsBoxes : public SettingsBoxes
{
public:
    QString size = QStringLiteral("512");
    QString mode = QStringLiteral("移動");
    QStringList warnings;

    QString sizeText() const override { return size; }
    void setSizeText(const QString& text) override { size = text; }
    QString modeText() const override { return mode; }
    void setModeText(const QString& text) override { mode = text; }
    void showWarning(const QString& text) override { warnings.append(text); }
};
