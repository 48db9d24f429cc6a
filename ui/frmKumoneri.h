// The main window: its thirteen controls, the layout pass that places them whenever the size
// changes, the mode captions, and the handlers that turn drops and clicks into a job. The window
// is what the organizing run and the settings see of it (RunWindow, SettingsBoxes).
//
// Its state (Idle, Ready, Running) is held by the controls alone:
//   Idle     both buttons disabled, both text boxes take drops
//   Ready    both buttons enabled,  both text boxes refuse drops   (after an accepted source drop)
//   Running  both buttons disabled, both text boxes refuse drops   (from Execute until the run
//                                                                   has returned)
// While Running, the run works on a thread of its own (RunHandOff) and the window takes no input
// (InputBlocker), so the texts and the pending list cannot change under it; the window still
// paints, moves and resizes. Escape or a close of the window then asks whether to stop the run:
// a stop ends it at its next safe point (the report then ends with "実行中止"), and a close so
// confirmed is done once the run has returned. A run that returns while the question is open
// closes the question unanswered: nothing is left to stop, and a close waiting for the answer
// is not done.
#pragma once

#include "FileSystemService.h"
#include "Module1.h"
#include "RunWindow.h"
#include "SettingsBoxes.h"
#include "TimeOfDayText.h"

#include <QWidget>

#include <optional>

class InputBlocker;
class RunHandOff;
class RunProgressBar;
class SpokenNotice;

class DropTextBox;
class ListChoiceComboBox;
class QLabel;
class QMessageBox;
class QPushButton;

class frmKumoneri : public QWidget, public RunWindow, public SettingsBoxes
{
    Q_OBJECT

public:
    // Every handler that touches the disk makes its own service with makeService; the run takes
    // its time stamps from clock.
    explicit frmKumoneri(FileSystemFactory makeService, TimeOfDaySource clock = currentTimeOfDay,
                         QWidget* parent = nullptr);
    // A run still working is waited for.
    ~frmKumoneri() override;

    // The pending source list of the last accepted source drop.
    const Module1& pendingSources() const { return m_module1; }
    // From 実行 until the run has returned.
    bool isRunning() const;

    // Writes the mode text of cmbCorM into the captions of lblDest, lblSrc and lblLbl3, and the
    // controls' accessible names after them.
    void RefreshModeCaptions();

    // RunWindow and SettingsBoxes; on the GUI thread only (the run reaches them through
    // RunHandOff).
    QString destinationText() const override;
    QString sizeText() const override;
    void setSizeText(const QString& text) override;
    QString modeText() const override;
    void setModeText(const QString& text) override;
    void setSourceText(const QString& text) override;
    QString title() const override;
    void setTitle(const QString& title) override;
    void setProgressVisible(bool visible) override;
    void setProgressMax(int maximum) override;
    void setProgressValue(int value) override;
    // Shown as the bar's text beside the entry's number; Max and Value stay as the run set them.
    void setEntryProgress(std::uint64_t bytesDone, std::uint64_t bytesTotal) override;
    void showWarning(const QString& text) override;

signals:
    // The run started by cmdExecute has returned and the window is Idle again.
    void runReturned();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    void setTabOrderAndFocus();
    // Ctrl+Return presses cmdExecute, Escape cmdCancel, when enabled; the tooltips and the
    // accessible descriptions say so, and that Ctrl+V pastes into the boxes.
    void createKeyboardShortcuts();
    // Each control is named for screen readers by the label that describes it.
    void nameControlsAfterTheirLabels();
    // Has a screen reader speak the text (SpokenNotice), and keeps it as the window's description
    // (a status line of sorts).
    void announce(const QString& text);
    // The run's busy state changed (the window is a busy frame while it runs).
    void tellBusyChanged();
    // Asks, while the run works, whether to stop it; true when the user said stop, and then the
    // stop is requested.
    bool askWhetherToStop();
    void Initialize();
    // The states of the table above; each sets all four switches.
    void enterIdle();
    void enterReady();
    void enterRunning();
    void Form_Resize();
    void Form_Unload();
    // Asks a service of its own whether a folder exists at path. When no service can be made,
    // the reason replaces the text of reportTo and there is no answer.
    std::optional<bool> folderExists(const QString& path, DropTextBox* reportTo);
    void txtDst_OLEDragDrop(const QStringList& paths);
    void txtSrc_OLEDragDrop(const QStringList& paths);
    // A pasted text that is no absolute path gets the answer a drop of no folder would get.
    void txtDst_pastedNoPath(const QString& text);
    void txtSrc_pastedNoPath(const QString& text);
    void cmdExecute_Click();
    void runReturnedToTheWindow();
    void cmdCancel_Click();
    void cmbCorM_Click();

    // The outer size in twips, reckoned from the client size (FormGeometry).
    int outerWidthTwips() const;
    int outerHeightTwips() const;

    FileSystemFactory m_makeService;
    TimeOfDaySource m_clock;
    Module1 m_module1;
    InputBlocker* m_inputBlocker = nullptr;
    RunHandOff* m_runHandOff = nullptr;
    SpokenNotice* m_spokenNotice = nullptr;
    bool m_closeWhenRunReturns = false;
    bool m_askingWhetherToStop = false;
    // The question whether to stop, while it is open.
    QMessageBox* m_stopQuestion = nullptr;

    QPushButton* cmdCancel = nullptr;
    QPushButton* cmdExecute = nullptr;
    ListChoiceComboBox* cmbCorM = nullptr;
    RunProgressBar* prgbShinkou = nullptr;
    ListChoiceComboBox* cmbSize = nullptr;
    DropTextBox* txtSrc = nullptr;
    DropTextBox* txtDst = nullptr;
    QLabel* lblL1 = nullptr;
    QLabel* lblLbl1 = nullptr;
    QLabel* lblLbl3 = nullptr;
    QLabel* lblLbl2 = nullptr;
    QLabel* lblSrc = nullptr;
    QLabel* lblDest = nullptr;
};
