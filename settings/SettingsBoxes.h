// What loading and saving the settings see of the window: the texts of the two combo boxes,
// the three mode captions, and the one warning box. The window implements it; tests fake it.
#pragma once

#include <QString>

class SettingsBoxes
{
public:
    virtual ~SettingsBoxes() = default;

    virtual QString sizeText() const = 0; // cmbSize
    virtual void setSizeText(const QString& text) = 0;
    virtual QString modeText() const = 0; // cmbCorM
    virtual void setModeText(const QString& text) = 0;

    // A modal warning box with an OK button alone and no title of its own.
    virtual void showWarning(const QString& text) = 0;
};
