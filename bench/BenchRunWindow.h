// The window stand-in of the benchmark's whole runs: answers the run's questions with fixed texts
// and keeps the report it writes, so a run of OrganizeFolders is timed without a screen.
#pragma once

#include "RunWindow.h"

#include <QString>

#include <utility>

class BenchRunWindow : public RunWindow
{
public:
    BenchRunWindow(QString destination, QString sizeText, QString modeText)
        : m_destination(std::move(destination)), m_size(std::move(sizeText)),
          m_mode(std::move(modeText))
    {
    }

    QString destinationText() const override { return m_destination; }
    QString sizeText() const override { return m_size; }
    QString modeText() const override { return m_mode; }
    void setSourceText(const QString& text) override { m_sourceText = text; }
    QString title() const override { return m_title; }
    void setTitle(const QString& title) override { m_title = title; }
    void setProgressVisible(bool) override {}
    void setProgressMax(int) override {}
    void setProgressValue(int) override {}

    // What the run last wrote into the source box: its report, or one error message.
    const QString& sourceText() const { return m_sourceText; }

private:
    QString m_destination, m_size, m_mode;
    QString m_sourceText;
    QString m_title = QStringLiteral("Kumoneri0.2.4");
};
