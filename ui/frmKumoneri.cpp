// The main window: creation of the controls, the layout pass, the mode captions and the handlers
// of the drops and buttons. A job is three acts: a folder dropped onto txtDst (the destination),
// items dropped onto txtSrc (the sources, checked and stored; the window becomes Ready), and
// cmdExecute (the run; afterwards the window is Idle again). cmdCancel abandons a Ready job.
#include "frmKumoneri.h"

#include "DropTextBox.h"
#include "FormGeometry.h"
#include "InputBlocker.h"
#include "ListChoiceComboBox.h"
#include "ProgressBarText.h"
#include "RunHandOff.h"

#include "CheckTexts.h"
#include "OrganizeFolders.h"
#include "PathText.h"
#include "SettingsFile.h"
#include "SizeLimit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>

#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString& destinationMissingText = CheckTexts::destinationMissing;
const QString& sizeInvalidText = CheckTexts::sizeInvalid;
const QString readyText = u"実行準備完了\r\n実行ボタンを押してください"_s;
const QString cancelledText = u"実行中止"_s;
// The bar has no label of its own; this is what a screen reader calls it.
const QString progressBarName = u"進行状況"_s;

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
    setObjectName(u"frmKumoneri"_s);
    // The run rebuilds the title from its first 13 characters: exactly this text.
    setWindowTitle(u"Kumoneri0.2.4"_s);
    resize(FormGeometry::pixelsFromTwips(FormGeometry::creationClientWidthTwips),
           FormGeometry::pixelsFromTwips(FormGeometry::creationClientHeightTwips));

    m_inputBlocker = new InputBlocker(this);
    m_runHandOff = new RunHandOff(*this, this);
    connect(m_runHandOff, &RunHandOff::returned, this, &frmKumoneri::runReturnedToTheWindow);

    createControls();
    setTabOrderAndFocus();
    createKeyboardShortcuts();

    connect(txtDst, &DropTextBox::OLEDragDrop, this, &frmKumoneri::txtDst_OLEDragDrop);
    connect(txtSrc, &DropTextBox::OLEDragDrop, this, &frmKumoneri::txtSrc_OLEDragDrop);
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
    for (QPushButton* button : {cmdCancel, cmdExecute})
        button->setAutoDefault(true);

    cmbCorM = new ListChoiceComboBox(this);
    cmbCorM->setObjectName(u"cmbCorM"_s);
    cmbCorM->addItems({CheckTexts::copyMode, CheckTexts::moveMode});
    cmbCorM->setFieldText(CheckTexts::moveMode);
    placeInTwips(cmbCorM, FormGeometry::creation.cmbCorM);

    prgbShinkou = new QProgressBar(this);
    prgbShinkou->setObjectName(u"prgbShinkou"_s);
    prgbShinkou->setMinimum(0);
    prgbShinkou->setTextVisible(true);
    prgbShinkou->setFocusPolicy(Qt::NoFocus);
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

void frmKumoneri::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        Form_Resize();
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
    if (m_runHandOff->isRunning()) {
        // Closed once the run has returned, so that its work is whole and its report seen.
        m_closeWhenRunReturns = true;
        event->ignore();
        return;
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
    txtSrc->setText(QString());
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
    if (!ParseSizeLimit(cmbSize->currentText()).blnValid) {
        txtSrc->setText(sizeInvalidText);
        return;
    }

    // The list is complete before the job can be started.
    m_module1.lngSrcCount = static_cast<std::int32_t>(
        qMin<qsizetype>(paths.size(), std::numeric_limits<std::int32_t>::max() - 1));
    m_module1.arySrcFolders = QList<QString>(m_module1.lngSrcCount + 1);
    for (std::int32_t i = 1; i <= m_module1.lngSrcCount; ++i)
        m_module1.arySrcFolders[i] = paths.at(i - 1);
    enterReady();
    txtSrc->setText(readyText);
}

void frmKumoneri::cmdExecute_Click()
{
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
}

void frmKumoneri::runReturnedToTheWindow()
{
    m_inputBlocker->release();
    enterIdle();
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
    prgbShinkou->setMaximum(maximum);
    showProgressText();
    prgbShinkou->repaint();
}

void frmKumoneri::setProgressValue(int value)
{
    prgbShinkou->setValue(value);
    // A new entry: its bytes are not known yet.
    m_entryBytes.reset();
    showProgressText();
    prgbShinkou->repaint();
}

void frmKumoneri::setEntryProgress(std::uint64_t bytesDone, std::uint64_t bytesTotal)
{
    m_entryBytes = EntryProgress{bytesDone, bytesTotal};
    showProgressText();
}

void frmKumoneri::showProgressText()
{
    QString text =
        ProgressBarText::forBar(prgbShinkou->value(), prgbShinkou->maximum(), m_entryBytes);
    // The bar reads "%" as the start of a placeholder.
    prgbShinkou->setFormat(text.replace(u'%', u"%%"_s));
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
