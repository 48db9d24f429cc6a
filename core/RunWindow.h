// What the organizing run may see and touch of the main window, and nothing more, so that the run
// works the same against the real window and against a small fake one in the tests.
#pragma once

#include <QString>

#include <cstdint>
#include <stop_token>

class RunWindow
{
public:
    virtual ~RunWindow() = default;

    virtual QString destinationText() const = 0;         // txtDst
    virtual QString sizeText() const = 0;                // cmbSize
    virtual QString modeText() const = 0;                // cmbCorM
    virtual void setSourceText(const QString& text) = 0; // txtSrc

    virtual QString title() const = 0;
    virtual void setTitle(const QString& title) = 0;

    virtual void setProgressVisible(bool visible) = 0; // prgbShinkou
    virtual void setProgressMax(int maximum) = 0;
    virtual void setProgressValue(int value) = 0;

    // Bytes done of the entry being worked on, against its measured size; called often during a
    // long copy, from the run's own thread or a thread of its copy, one call at a time. A window
    // that shows no such detail ignores it.
    virtual void setEntryProgress(std::uint64_t bytesDone, std::uint64_t bytesTotal)
    {
        (void)bytesDone;
        (void)bytesTotal;
    }

    // Requested when the user asks the run to stop; read once, at the run's start, and on any
    // thread. The run looks at it before each entry and between the steps of a copy, and hands
    // it to its file system service, which looks at it inside its walks and file copies.
    virtual std::stop_token stopToken() const { return {}; }
};
