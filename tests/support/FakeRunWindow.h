// A stand-in for the main window that records what the run does with it: the texts it reads,
// the texts it writes, and every step of the progress bar.
#pragma once

#include "RunWindow.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <utility>

class FakeRunWindow : public RunWindow
{
public:
    QString destination;
    QString size = QStringLiteral("1M");
    QString mode = QStringLiteral("移動");
    QString sourceText;
    QString windowTitle = QStringLiteral("Kumoneri0.2.4");

    bool progressVisible = false;
    int progressMax = -1;
    QList<int> progressValues;
    QList<bool> progressVisibility; // each setProgressVisible call in order
    QList<std::pair<std::uint64_t, std::uint64_t>> entryProgress; // (done, total) in order

    QString destinationText() const override { return destination; }
    QString sizeText() const override { return size; }
    QString modeText() const override { return mode; }
    void setSourceText(const QString& text) override { sourceText = text; }
    QString title() const override { return windowTitle; }
    void setTitle(const QString& title) override { windowTitle = title; }
    void setProgressVisible(bool visible) override
    {
        progressVisible = visible;
        progressVisibility.append(visible);
    }
    void setProgressMax(int maximum) override { progressMax = maximum; }
    void setProgressValue(int value) override { progressValues.append(value); }
    void setEntryProgress(std::uint64_t bytesDone, std::uint64_t bytesTotal) override
    {
        entryProgress.append({bytesDone, bytesTotal});
    }
};
