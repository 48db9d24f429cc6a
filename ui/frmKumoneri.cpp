// The main window: creation of the controls, the layout pass, the mode captions and the handlers
// of the drops and buttons. A job is three acts: a folder dropped onto txtDst (the destination),
// items dropped onto txtSrc (the sources, checked and stored; the window becomes Ready), and
// cmdExecute (the run; afterwards the window is Idle again). cmdCancel abandons a Ready job.
#include "frmKumoneri.h"

#include "AtSpiStateSignal.h"
#include "DisabledButtonLook.h"
#include "DropTextBox.h"
#include "FormAccessible.h"
#include "FormGeometry.h"
#include "InputBlocker.h"
#include "ListChoiceComboBox.h"
#include "RunHandOff.h"
#include "RunProgressBar.h"
#include "SpokenNotice.h"

#include "CheckTexts.h"
#include "OrganizeFolders.h"
#include "PathText.h"
#include "RunMode.h"
#include "RunReport.h"
#include "SettingsFile.h"
#include "SizeLimit.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTextCursor>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString& destinationMissingText = CheckTexts::destinationMissing;
const QString& sizeInvalidText = CheckTexts::sizeInvalid;
const QString readyText = u"実行準備完了\r\n実行ボタンを押してください"_s;
const QString& cancelledText = RunReport::stoppedText;
// The bar has no label of its own; this is what a screen reader calls it.
const QString progressBarName = u"進行状況"_s;
const QString stopQuestionText = u"実行を中止しますか？"_s;
const QString stopButtonText = u"中止"_s;
const QString goOnButtonText = u"続行"_s;
// The keys, as the tooltips and the screen reader's descriptions give them.
const QString executeKeyText = u"Ctrl+Return"_s;
const QString cancelKeyText = u"Esc"_s;
const QString pasteKeyText = u"Ctrl+Vで貼り付け"_s;

QString firstLine(const QString& text)
{
    return text.section(u"\r\n"_s, 0, 0);
}

// Places a control at its creation rectangle.
void placeInTwips(QWidget* control, const FormGeometry::TwipsRect& place)
{
    using FormGeometry::pixelsFromTwips;
    control->setGeometry(pixelsFromTwips(place.left), pixelsFromTwips(place.top),
                         pixelsFromTwips(place.width), pixelsFromTwips(place.height));
}

QString describeFailure(const std::exception& error)
{
    if (const auto* fsError = dynamic_cast<const FsError*>(&error))
        return fsError->describe();
    return QString::fromLocal8Bit(error.what());
}

} // namespace

frmKumoneri::frmKumoneri(FileSystemFactory makeService, TimeOfDaySource clock, QWidget* parent)
    : QWidget(parent), m_makeService(std::move(makeService)), m_clock(std::move(clock))
{
    FormAccessible::install();
    setObjectName(u"frmKumoneri"_s);
    // The run rebuilds the title from its first 13 characters: exactly this text.
    setWindowTitle(u"Kumoneri0.2.4"_s);
    resize(FormGeometry::pixelsFromTwips(FormGeometry::creationClientWidthTwips),
           FormGeometry::pixelsFromTwips(FormGeometry::creationClientHeightTwips));

    m_inputBlocker = new InputBlocker(this);
    m_runHandOff = new RunHandOff(*this, this);
    connect(m_runHandOff, &RunHandOff::returned, this, &frmKumoneri::runReturnedToTheWindow);
    // Asked after the key's own handling is over, not from inside the event filter.
    connect(
        m_inputBlocker, &InputBlocker::escapePressed, this, [this] { askWhetherToStop(); },
        Qt::QueuedConnection);

    createControls();
    m_spokenNotice = new SpokenNotice(this);
    setTabOrderAndFocus();
    createKeyboardShortcuts();

    connect(txtDst, &DropTextBox::OLEDragDrop, this, &frmKumoneri::txtDst_OLEDragDrop);
    connect(txtSrc, &DropTextBox::OLEDragDrop, this, &frmKumoneri::txtSrc_OLEDragDrop);
    connect(txtDst, &DropTextBox::pastedNoPath, this, &frmKumoneri::txtDst_pastedNoPath);
    connect(txtSrc, &DropTextBox::pastedNoPath, this, &frmKumoneri::txtSrc_pastedNoPath);
    connect(cmdExecute, &QPushButton::clicked, this, &frmKumoneri::cmdExecute_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmKumoneri::cmdCancel_Click);
    connect(cmbCorM, &ListChoiceComboBox::chosenFromList, this, &frmKumoneri::cmbCorM_Click);

    Initialize();
}

frmKumoneri::~frmKumoneri()
{
    // The run still calls on this window until it returns; the controls must outlive it.
    delete m_runHandOff;
    delete m_inputBlocker;
}

void frmKumoneri::createControls()
{
    // In this order, each at its creation place (FormGeometry).
    cmdCancel = new QPushButton(u"中止"_s, this);
    cmdCancel->setObjectName(u"cmdCancel"_s);
    placeInTwips(cmdCancel, FormGeometry::creation.cmdCancel);

    cmdExecute = new QPushButton(u"実行"_s, this);
    cmdExecute->setObjectName(u"cmdExecute"_s);
    placeInTwips(cmdExecute, FormGeometry::creation.cmdExecute);
    // Enter presses a focused button too, as Space does.
    for (QPushButton* button : {cmdCancel, cmdExecute}) {
        button->setAutoDefault(true);
        DisabledButtonLook::apply(button);
    }

    cmbCorM = new ListChoiceComboBox(this);
    cmbCorM->setObjectName(u"cmbCorM"_s);
    cmbCorM->addItems({RunMode::copyWord, RunMode::moveWord});
    cmbCorM->setFieldText(RunMode::moveWord);
    placeInTwips(cmbCorM, FormGeometry::creation.cmbCorM);

    prgbShinkou = new RunProgressBar(this);
    prgbShinkou->setObjectName(u"prgbShinkou"_s);
    placeInTwips(prgbShinkou, FormGeometry::creation.prgbShinkou);
    prgbShinkou->hide();

    cmbSize = new ListChoiceComboBox(this);
    cmbSize->setObjectName(u"cmbSize"_s);
    cmbSize->addItems({u"512"_s, u"256K"_s, u"1M"_s, u"1G"_s});
    cmbSize->setFieldText(u"512"_s);
    placeInTwips(cmbSize, FormGeometry::creation.cmbSize);

    txtSrc = new DropTextBox(this);
    txtSrc->setObjectName(u"txtSrc"_s);
    txtSrc->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtSrc->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtSrc->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    placeInTwips(txtSrc, FormGeometry::creation.txtSrc);

    txtDst = new DropTextBox(this);
    txtDst->setObjectName(u"txtDst"_s);
    txtDst->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    txtDst->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtDst->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    placeInTwips(txtDst, FormGeometry::creation.txtDst);

    // Label texts stand at the top of their boxes, so that the rows of the sentence line up.
    const auto makeLabel = [this](const QString& name, const QString& text, Qt::Alignment across,
                                  const FormGeometry::TwipsRect& place) {
        auto* label = new QLabel(text, this);
        label->setObjectName(name);
        label->setAlignment(across | Qt::AlignTop);
        placeInTwips(label, place);
        return label;
    };
    const FormGeometry::CreationRectangles& at = FormGeometry::creation;
    lblL1 = makeLabel(u"lblL1"_s, u"します"_s, Qt::AlignLeft, at.lblL1);
    lblLbl1 = makeLabel(u"lblLbl1"_s, u"↑ここにDropされたフォルダで"_s, Qt::AlignLeft, at.lblLbl1);
    lblLbl3 = makeLabel(u"lblLbl3"_s, u"移動先フォルダへ"_s, Qt::AlignRight, at.lblLbl3);
    lblLbl2 = makeLabel(u"lblLbl2"_s, u"Bytes以下のものを"_s, Qt::AlignLeft, at.lblLbl2);
    lblSrc =
        makeLabel(u"lblSrc"_s, u"↓移動元フォルダをDropしてください"_s, Qt::AlignLeft, at.lblSrc);
    lblDest =
        makeLabel(u"lblDest"_s, u"↓移動先フォルダをDropしてください"_s, Qt::AlignLeft, at.lblDest);

    // Each label that describes a control points at it, for screen readers.
    lblDest->setBuddy(txtDst);
    lblSrc->setBuddy(txtSrc);
    lblLbl2->setBuddy(cmbSize);
    lblLbl3->setBuddy(cmbCorM);

    // Labels lie beneath every other control (Qt stacks later siblings on top); lowering them
    // from the last to the first keeps their own order among themselves.
    for (QLabel* label : {lblDest, lblSrc, lblLbl2, lblLbl3, lblLbl1, lblL1})
        label->lower();
}

void frmKumoneri::setTabOrderAndFocus()
{
    setTabOrder(txtDst, txtSrc);
    setTabOrder(txtSrc, cmbSize);
    setTabOrder(cmbSize, cmbCorM);
    setTabOrder(cmbCorM, cmdExecute);
    setTabOrder(cmdExecute, cmdCancel);
    txtDst->setFocus();
}

void frmKumoneri::createKeyboardShortcuts()
{
    // Shortcuts come before the focused control's own keys, so Ctrl+Return presses 実行 even
    // where Return alone would press the focused button.
    auto* execute = new QShortcut(this);
    execute->setKeys(
        {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    connect(execute, &QShortcut::activated, this, [this] {
        if (cmdExecute->isEnabled())
            cmdExecute->click();
    });
    auto* cancel = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(cancel, &QShortcut::activated, this, [this] {
        if (cmdCancel->isEnabled())
            cmdCancel->click();
    });

    cmdExecute->setToolTip(executeKeyText);
    cmdCancel->setToolTip(cancelKeyText);
    for (DropTextBox* box : {txtDst, txtSrc})
        box->setToolTip(pasteKeyText);
}

void frmKumoneri::nameControlsAfterTheirLabels()
{
    // The arrows point at the boxes on the screen; read aloud they only get in the way.
    const auto withoutArrow = [](QString text) {
        while (text.startsWith(u"↓"_s) || text.startsWith(u"↑"_s))
            text.remove(0, 1);
        return text;
    };
    // The combo boxes fill the blanks of the sentence at the bottom; each is named by the words
    // of its row, with "…" where it stands.
    txtDst->setAccessibleName(withoutArrow(lblDest->text()));
    txtSrc->setAccessibleName(withoutArrow(lblSrc->text()));
    cmbSize->setAccessibleName(u"…"_s + lblLbl2->text());
    cmbCorM->setAccessibleName(lblLbl3->text() + u"…"_s + lblL1->text());
    cmdExecute->setAccessibleName(cmdExecute->text());
    cmdCancel->setAccessibleName(cmdCancel->text());
    prgbShinkou->setAccessibleName(progressBarName);
    // The keys that are not seen on the screen.
    cmdExecute->setAccessibleDescription(executeKeyText);
    cmdCancel->setAccessibleDescription(cancelKeyText);
    txtDst->setAccessibleDescription(pasteKeyText);
    txtSrc->setAccessibleDescription(pasteKeyText);
}

void frmKumoneri::announce(const QString& text)
{
    // Spoken through the notice; the window's description keeps the same words for a screen
    // reader that looks there.
    m_spokenNotice->say(text);
    if (accessibleDescription() != text) {
        setAccessibleDescription(text); // tells it itself
        return;
    }
    // The same words again (a second run stopped, say) are news all the same.
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

void frmKumoneri::tellBusyChanged()
{
    QAccessible::State busy;
    busy.busy = true;
    QAccessibleStateChangeEvent changed(this, busy);
    QAccessible::updateAccessibility(&changed);
    // Qt's AT-SPI bridge passes no busy change on; it is sent to AT-SPI here.
    AtSpiStateSignal::send(this, u"busy"_s, isRunning());
}

bool frmKumoneri::isRunning() const
{
    return m_runHandOff != nullptr && m_runHandOff->isRunning();
}

void frmKumoneri::Initialize()
{
    enterIdle();
    try {
        LoadSettings(*this, m_makeService);
    } catch (const std::exception&) {
        // Loading never reports; the boxes keep what they hold.
    }
    RefreshModeCaptions();
}

void frmKumoneri::enterIdle()
{
    cmdExecute->setEnabled(false);
    cmdCancel->setEnabled(false);
    txtDst->setOLEDropMode(1);
    txtSrc->setOLEDropMode(1);
}

void frmKumoneri::enterReady()
{
    // The drop targets go off before the buttons come on: a job that can be started can no
    // longer be changed.
    txtDst->setOLEDropMode(0);
    txtSrc->setOLEDropMode(0);
    cmdExecute->setEnabled(true);
    cmdCancel->setEnabled(true);
}

void frmKumoneri::enterRunning()
{
    cmdExecute->setEnabled(false);
    cmdCancel->setEnabled(false);
    txtDst->setOLEDropMode(0);
    txtSrc->setOLEDropMode(0);
}

void frmKumoneri::RefreshModeCaptions()
{
    const QString mode = cmbCorM->currentText();
    lblDest->setText(u"↓"_s + mode + u"先フォルダをDropしてください"_s);
    lblSrc->setText(u"↓"_s + mode + u"元フォルダをDropしてください"_s);
    lblLbl3->setText(mode + u"先フォルダへ"_s);
    nameControlsAfterTheirLabels();
}

int frmKumoneri::outerWidthTwips() const
{
    return FormGeometry::outerWidthTwips(width());
}

int frmKumoneri::outerHeightTwips() const
{
    return FormGeometry::outerHeightTwips(height());
}

void frmKumoneri::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Form_Resize();
}

void frmKumoneri::showEvent(QShowEvent* event)
{
    // The layout pass springs back to the minimum; the window manager is told it as well, so
    // that it offers no smaller size in the first place. Only from the first showing on: the
    // window is created a little lower than the minimum, and the first pass makes it grow.
    setMinimumSize(FormGeometry::clientWidthForOuterWidth(FormGeometry::minimumOuterWidthTwips),
                   FormGeometry::clientHeightForOuterHeight(FormGeometry::minimumOuterHeightTwips));
    QWidget::showEvent(event);
}

void frmKumoneri::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        Form_Resize();
    // A new style or palette brings its own disabled colours.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        for (QPushButton* button : {cmdCancel, cmdExecute})
            if (button != nullptr)
                DisabledButtonLook::apply(button);
}

void frmKumoneri::Form_Resize()
{
    if (isMinimized())
        return;

    // Spring back to the minimum. The new size comes back as a further resize, now or later;
    // that pass places the controls for it, and this one goes on with the size it reads.
    if (outerWidthTwips() < FormGeometry::minimumOuterWidthTwips)
        resize(FormGeometry::clientWidthForOuterWidth(FormGeometry::minimumOuterWidthTwips),
               height());
    if (outerHeightTwips() < FormGeometry::minimumOuterHeightTwips)
        resize(width(),
               FormGeometry::clientHeightForOuterHeight(FormGeometry::minimumOuterHeightTwips));

    using FormGeometry::pixelsFromTwips;
    const QList<FormGeometry::ControlPlacement> placements =
        FormGeometry::layoutPlacements(outerWidthTwips(), outerHeightTwips());
    for (const FormGeometry::ControlPlacement& placement : placements) {
        auto* control = findChild<QWidget*>(placement.control, Qt::FindDirectChildrenOnly);
        // Every control the pass names is made by createControls.
        Q_ASSERT_X(control != nullptr, "Form_Resize", qPrintable(placement.control));
        const QRect now = control->geometry();
        const auto pick = [](const std::optional<int>& twips, int pixels) {
            return twips ? pixelsFromTwips(*twips) : pixels;
        };
        control->setGeometry(pick(placement.left, now.x()), pick(placement.top, now.y()),
                             qMax(0, pick(placement.width, now.width())),
                             qMax(0, pick(placement.height, now.height())));
    }

    // Docked along the whole lower edge of the client area.
    const int barHeight = pixelsFromTwips(FormGeometry::progressBarHeightTwips);
    prgbShinkou->setGeometry(0, height() - barHeight, width(), barHeight);
    // A pass leaves the bar hidden, but never cuts short what a working run shows in it.
    if (!m_runHandOff->isRunning())
        prgbShinkou->setVisible(false);
}

void frmKumoneri::closeEvent(QCloseEvent* event)
{
    if (m_askingWhetherToStop || m_closeWhenRunReturns) {
        event->ignore();
        return;
    }
    if (m_runHandOff->isRunning()) {
        const bool stop = askWhetherToStop();
        if (!stop || m_runHandOff->isRunning()) {
            // A stopped run is closed once it has returned, so that its work is whole; one let
            // go on keeps the window and its report.
            m_closeWhenRunReturns = stop;
            event->ignore();
            return;
        }
        // The run returned while the question was open: the close goes ahead now.
    }
    Form_Unload();
    // Saving never keeps the window open.
    event->accept();
}

void frmKumoneri::Form_Unload()
{
    try {
        SaveSettings(*this, m_makeService);
    } catch (const std::exception& error) {
        showWarning(describeFailure(error));
    }
}

bool frmKumoneri::askWhetherToStop()
{
    if (m_askingWhetherToStop || !m_runHandOff->isRunning())
        return false;
    // The window's title and a dialog's frame: a title, a border and a close button (which goes
    // on, as Escape does), no minimise or maximise.
    QMessageBox box(QMessageBox::Question, windowTitle(), stopQuestionText, QMessageBox::NoButton,
                    this,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                        Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    box.setObjectName(u"stopQuestion"_s);
    m_stopQuestion = &box;
    QPushButton* stop = box.addButton(stopButtonText, QMessageBox::AcceptRole);
    QPushButton* goOn = box.addButton(goOnButtonText, QMessageBox::RejectRole);
    box.setDefaultButton(stop);
    box.setEscapeButton(goOn);
    m_askingWhetherToStop = true;
    box.exec();
    m_stopQuestion = nullptr;
    m_askingWhetherToStop = false;
    if (box.clickedButton() != stop)
        return false;
    if (m_runHandOff->isRunning()) {
        m_runHandOff->requestStop();
        announce(cancelledText);
    }
    return true;
}

std::optional<bool> frmKumoneri::folderExists(const QString& path, DropTextBox* reportTo)
{
    try {
        const std::unique_ptr<FileSystemService> fso = m_makeService();
        if (!fso)
            throw FsError(FsError::ServiceUnavailable, 0, u"no file system service"_s);
        return fso->FolderExists(path);
    } catch (const std::exception& error) {
        reportTo->setText(describeFailure(error));
        return std::nullopt;
    }
}

void frmKumoneri::txtDst_OLEDragDrop(const QStringList& paths)
{
    // Only the first dropped item counts; the others are passed over without a word.
    const QString dropped = paths.value(0);
    const std::optional<bool> isFolder = folderExists(dropped, txtDst);
    if (!isFolder)
        return;
    if (!*isFolder) {
        txtDst->setText(destinationMissingText);
        return;
    }
    txtDst->setText(PathText::withoutTrailingSeparator(dropped));
    // The sources come next. The focus moves before the box is cleared: a screen reader that
    // hears of the clearing first takes the box as already focused and does not name it.
    txtSrc->setFocus();
    txtSrc->setText(QString());
    announce(txtDst->text());
}

void frmKumoneri::txtSrc_OLEDragDrop(const QStringList& paths)
{
    txtSrc->setText(QString());
    const std::optional<bool> destinationExists = folderExists(txtDst->text(), txtSrc);
    if (!destinationExists)
        return;
    if (!*destinationExists) {
        txtSrc->setText(destinationMissingText);
        return;
    }
    if (!ParseSizeLimit(cmbSize->currentText()).valid()) {
        txtSrc->setText(sizeInvalidText);
        return;
    }

    // The list is complete before the job can be started.
    m_module1 = Module1::fromPaths(paths);
    enterReady();
    txtSrc->setText(readyText);
    cmdExecute->setFocus();
    announce(firstLine(readyText));
}

void frmKumoneri::txtDst_pastedNoPath(const QString&)
{
    txtDst->setText(destinationMissingText);
}

void frmKumoneri::txtSrc_pastedNoPath(const QString& text)
{
    txtSrc->setText(firstLine(RunReport::notAFolder(text)));
}

void frmKumoneri::cmdExecute_Click()
{
    // The report comes here; the focus waits for it there rather than fall back to txtDst.
    txtSrc->setFocus();
    enterRunning();
    m_inputBlocker->engage();
    // The run gets its own copies of what it reads besides the window; it makes its file
    // system service on its own thread.
    m_runHandOff->start(
        [pending = m_module1, makeService = m_makeService, clock = m_clock](RunWindow& window) {
            try {
                OrganizeFolders(window, pending, makeService, clock);
            } catch (const std::exception& error) {
                // The run reports its own failures; anything that still escapes is shown, and the
                // window goes back to Idle all the same.
                window.setSourceText(describeFailure(error));
            }
        });
    tellBusyChanged();
}

void frmKumoneri::runReturnedToTheWindow()
{
    // A question whether to stop that is still open has nothing left to stop: it goes, unanswered,
    // and the report is what the user sees. A close that waited for the answer is not done.
    if (m_stopQuestion != nullptr)
        m_stopQuestion->done(QDialog::Rejected);
    m_inputBlocker->release();
    enterIdle();
    tellBusyChanged();
    // The report is read from its start.
    txtSrc->moveCursor(QTextCursor::Start);
    txtSrc->setFocus();
    announce(firstLine(txtSrc->text()));
    emit runReturned();
    if (m_closeWhenRunReturns) {
        m_closeWhenRunReturns = false;
        close();
    }
}

void frmKumoneri::cmdCancel_Click()
{
    txtSrc->setText(cancelledText);
    enterIdle();
}

void frmKumoneri::cmbCorM_Click()
{
    RefreshModeCaptions();
}

QString frmKumoneri::destinationText() const
{
    return txtDst->text();
}

QString frmKumoneri::sizeText() const
{
    return cmbSize->currentText();
}

void frmKumoneri::setSizeText(const QString& text)
{
    cmbSize->setFieldText(text);
}

QString frmKumoneri::modeText() const
{
    return cmbCorM->currentText();
}

void frmKumoneri::setModeText(const QString& text)
{
    cmbCorM->setFieldText(text);
}

void frmKumoneri::setSourceText(const QString& text)
{
    txtSrc->setText(text);
}

QString frmKumoneri::title() const
{
    return windowTitle();
}

void frmKumoneri::setTitle(const QString& title)
{
    setWindowTitle(title);
}

// Each change of the bar is painted before the run goes on to its entry.
void frmKumoneri::setProgressVisible(bool visible)
{
    prgbShinkou->setVisible(visible);
    if (visible)
        prgbShinkou->repaint();
}

void frmKumoneri::setProgressMax(int maximum)
{
    prgbShinkou->setEntryCount(maximum);
    prgbShinkou->repaint();
}

void frmKumoneri::setProgressValue(int value)
{
    prgbShinkou->startEntry(value);
    prgbShinkou->repaint();
}

void frmKumoneri::setEntryProgress(std::uint64_t bytesDone, std::uint64_t bytesTotal)
{
    prgbShinkou->setEntryBytes({bytesDone, bytesTotal}, EntryTimeLeft::Clock::now());
}

void frmKumoneri::showWarning(const QString& text)
{
    // No title of its own: the box carries the application's name. Left empty, Qt on X11 puts
    // the name into _NET_WM_NAME only and leaves the older WM_NAME empty, which some window
    // managers show; so the name is given explicitly.
    QMessageBox box(QMessageBox::Warning, QApplication::applicationName(), text, QMessageBox::Ok,
                    this);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
}
