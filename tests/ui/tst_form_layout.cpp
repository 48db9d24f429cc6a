// The main window as it is created and laid out: controls, texts, lists, stacking and focus
// order; the layout pass at the minimum and at a larger size, its spring-back and its standing
// still while minimized; the mode captions and what does and does not refresh them; the names
// screen readers give the controls; the warning box of a failed save.
#include "DropTextBox.h"
#include "FormGeometry.h"
#include "ListChoiceComboBox.h"
#include "WindowDriver.h"
#include "frmKumoneri.h"

#include "FsError.h"
#include "TempTree.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <QtTest>

using namespace Qt::StringLiterals;
using WindowDriver::control;

namespace {

// No service at all: loading the settings leaves the creation texts in place.
std::unique_ptr<FileSystemService> noService()
{
    // The throw ends each call, so no return value is needed. The tests hand this function to the
    // window's constructor and still expect its starting texts, such as 移動 and 512, so they rely
    // on the constructor dealing with the FsError itself.
    throw FsError(FsError::ServiceUnavailable, 0, u"no service in this test"_s);
}

// Each name must be the objectName of a widget in the window, because geometries() dereferences
// what findChild returns for it. A control added to the layout belongs here too, or the minimized
// test will not notice it moving.
const QStringList placedControls = {u"txtDst"_s,     u"txtSrc"_s,    u"lblLbl1"_s, u"lblLbl2"_s,
                                    u"lblLbl3"_s,    u"lblL1"_s,     u"cmbSize"_s, u"cmbCorM"_s,
                                    u"cmdExecute"_s, u"cmdCancel"_s, u"lblDest"_s, u"lblSrc"_s,
                                    u"prgbShinkou"_s};

// Takes a snapshot keyed by name, so two snapshots compare equal exactly when each listed control
// has the same rectangle in both. The minimized test compares one taken before with one taken
// after.
QHash<QString, QRect> geometries(QWidget& window)
{
    QHash<QString, QRect> result;
    for (const QString& name : placedControls)
        result.insert(name, window.findChild<QWidget*>(name)->geometry());
    return result;
}

// Resizes a shown window and waits until the size it settles at is the expected one.
bool resizeAndSettle(QWidget& window, QSize requested, QSize expected)
{
    // The wait ends as soon as the size matches, so a window that already has the expected size
    // passes at once. A test that wants to see a change must first bring the window to some other
    // size. It watches the window's size alone, not the controls.
    window.resize(requested);
    return QTest::qWaitFor([&] { return window.size() == expected; }, 2000);
}

// What a screen reader calls each control, in the order of accessibleControls.
const QStringList accessibleControls = {u"txtDst"_s,     u"txtSrc"_s,     u"cmbSize"_s,
                                        u"cmbCorM"_s,    u"cmdExecute"_s, u"cmdCancel"_s,
                                        u"prgbShinkou"_s};
// The result follows the order of accessibleControls, since the tests compare it by position: the
// first four names are the two text boxes and the two combo boxes, then come the buttons and the
// progress bar.
QStringList accessibleNames(QWidget& window)
{
    QStringList names;
    for (const QString& name : accessibleControls) {
        // Inside this loop the local variable hides the WindowDriver::control template, which is
        // why the widget is looked up with findChild here.
        QAccessibleInterface* control =
            QAccessible::queryAccessibleInterface(window.findChild<QWidget*>(name));
        // A placeholder takes the place of a missing interface, so the later names keep their
        // positions and the comparison shows which control has none.
        names.append(control != nullptr ? control->text(QAccessible::Name) : u"<none>"_s);
    }
    return names;
}

// The order is destination, source, then the label before the mode box; the expected lists in the
// caption tests are written in the same order.
QStringList captions(QWidget& window)
{
    return {control<QLabel>(window, "lblDest")->text(), control<QLabel>(window, "lblSrc")->text(),
            control<QLabel>(window, "lblLbl3")->text()};
}

} // namespace

// QtTest runs the private slots in the order they are declared, calling initTestCase once
// beforehand, and a slot ending in _data supplies the rows for the slot of the same name. Each
// test function builds its own window, and does so again for each row, so no window state passes
// from one to the next.
class FormLayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void createdControlsHaveTheirTextsListsAndOrder();
    void controlsAreCreatedAtTheirPlaces();
    void labelsLieBeneathTheControlsTheyReachUnder();
    void tabMovesThroughTheBoxesAndOnlyEnabledButtons();

    void layoutPlacesControlsFromTheOuterSize_data();
    void layoutPlacesControlsFromTheOuterSize();
    void tooSmallWindowSpringsBackToTheMinimum_data();
    void tooSmallWindowSpringsBackToTheMinimum();
    void minimizedWindowLeavesEveryControlWhereItWas();
    void maximizedWindowSpreadsTheBoxesAndRestoringPlacesThemAgain();
    void everyLayoutPassHidesTheProgressBar();

    void captionsFollowTheModeText_data();
    void captionsFollowTheModeText();
    void controlsAreNamedByTheLabelsThatDescribeThem_data();
    void controlsAreNamedByTheLabelsThatDescribeThem();
    void typedModeLeavesTheCaptions_data();
    void typedModeLeavesTheCaptions();
    void modeChosenFromTheListRefreshesTheCaptions_data();
    void modeChosenFromTheListRefreshesTheCaptions();

    void warningBoxHasNoTitleOfItsOwnAndOkAlone();

private:
    // It is a member rather than a local of initTestCase because the folder must outlast that
    // function: it stays the current folder while the tests run and is removed when the test
    // object is destroyed.
    TempTree m_workingFolder;
};

// Runs before any window is built, since the current folder decides where relative paths lead.
// When the check fails, QtTest runs none of the test functions, so nothing is written to the
// folder the program was started in.
void FormLayoutTest::initTestCase()
{
    // Anything that still reaches the settings file lands in a folder of this test's own.
    QVERIFY2(QDir::setCurrent(m_workingFolder.root()), qPrintable(m_workingFolder.root()));
}

void FormLayoutTest::createdControlsHaveTheirTextsListsAndOrder()
{
    frmKumoneri window(noService);
    QCOMPARE(window.objectName(), u"frmKumoneri"_s);
    QCOMPARE(window.windowTitle(), u"Kumoneri0.2.4"_s);
    QCOMPARE(window.windowTitle().size(), 13);
    QCOMPARE(window.size(), QSize(280, 240)); // client 4200 x 3600 twips before the first pass

    // Children in stacking order: the labels first (lowered beneath everything), each group in
    // the order of creation, then the hidden notice that screen readers speak.
    QStringList order;
    // Qt keeps a parent's child widgets in stacking order, lowest first, and lower() or raise()
    // moves them within that list. Objects that are not widgets are passed over, and widgets
    // inside a combo or text box do not appear because they are not direct children.
    for (QObject* child : window.children()) {
        if (child->isWidgetType())
            order.append(child->objectName());
    }
    const QStringList expectedOrder = {
        u"lblL1"_s,   u"lblLbl1"_s,   u"lblLbl3"_s,    u"lblLbl2"_s,     u"lblSrc"_s,
        u"lblDest"_s, u"cmdCancel"_s, u"cmdExecute"_s, u"cmbCorM"_s,     u"prgbShinkou"_s,
        u"cmbSize"_s, u"txtSrc"_s,    u"txtDst"_s,     u"spokenNotice"_s};
    QCOMPARE(order, expectedOrder);

    QCOMPARE(control<QPushButton>(window, "cmdCancel")->text(), u"中止"_s);
    QCOMPARE(control<QPushButton>(window, "cmdExecute")->text(), u"実行"_s);
    QVERIFY2(!control<QPushButton>(window, "cmdExecute")->isEnabled(), "Initialize disables it");
    QVERIFY2(!control<QPushButton>(window, "cmdCancel")->isEnabled(), "Initialize disables it");

    // NoInsert is what keeps a typed text out of the list when Enter is pressed;
    // typedModeLeavesTheCaptions later checks that the mode box still has two items.
    for (const char* name : {"cmbCorM", "cmbSize"}) {
        auto* combo = control<ListChoiceComboBox>(window, name);
        QVERIFY2(combo->isEditable(), name);
        QCOMPARE(combo->insertPolicy(), QComboBox::NoInsert);
    }
    // The starting mode is the second item, not the first. The arrow key test depends on this:
    // from 移動 at index 1, one press of Up reaches コピー at index 0.
    auto* mode = control<ListChoiceComboBox>(window, "cmbCorM");
    QCOMPARE(mode->currentText(), u"移動"_s);
    QCOMPARE((QStringList{mode->itemText(0), mode->itemText(1)}),
             (QStringList{u"コピー"_s, u"移動"_s}));
    QCOMPARE(mode->count(), 2);
    auto* size = control<ListChoiceComboBox>(window, "cmbSize");
    QCOMPARE(size->currentText(), u"512"_s);
    QStringList sizes;
    for (int i = 0; i < size->count(); ++i)
        sizes.append(size->itemText(i));
    QCOMPARE(sizes, (QStringList{u"512"_s, u"256K"_s, u"1M"_s, u"1G"_s}));

    auto* progress = control<QProgressBar>(window, "prgbShinkou");
    // isHidden() is asked because the window has not been shown yet: isVisible() would be false
    // for any child at this point, while isHidden() is true only for one that was hidden itself.
    QVERIFY(progress->isHidden());
    QCOMPARE(progress->minimum(), 0);

    auto* dst = control<DropTextBox>(window, "txtDst");
    auto* src = control<DropTextBox>(window, "txtSrc");
    for (DropTextBox* box : {dst, src}) {
        QVERIFY2(box->isReadOnly(), qPrintable(box->objectName()));
        QCOMPARE(box->text(), QString());
        QCOMPARE(box->OLEDropMode(), 1);
        QCOMPARE(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }
    // The wrapping and the horizontal bars go together: text wrapped at the widget's width does
    // not run past the right edge, so txtDst has no horizontal bar, while the unwrapped lines of
    // txtSrc can and need one.
    QCOMPARE(dst->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(dst->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(src->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(src->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // These are the captions for the starting mode 移動, the same wording the "move" row of
    // captionsFollowTheModeText_data expects. A change to one has to be made in both.
    const QList<std::pair<const char*, QString>> labels = {
        {"lblL1", u"します"_s},
        {"lblLbl1", u"↑ここにDropされたフォルダで"_s},
        {"lblLbl3", u"移動先フォルダへ"_s},
        {"lblLbl2", u"Bytes以下のものを"_s},
        {"lblSrc", u"↓移動元フォルダをDropしてください"_s},
        {"lblDest", u"↓移動先フォルダをDropしてください"_s},
    };
    for (const auto& [name, text] : labels) {
        auto* label = control<QLabel>(window, name);
        QCOMPARE(label->text(), text);
        // alignment() also holds the vertical flag, so that part is masked off before comparing.
        const Qt::Alignment across = label->alignment() & Qt::AlignHorizontal_Mask;
        // The names are C strings, so qstrcmp compares their characters where == would compare
        // pointers. lblLbl3 is the one label aligned to the right.
        QCOMPARE(across, qstrcmp(name, "lblLbl3") == 0 ? Qt::AlignRight : Qt::AlignLeft);
    }
}

void FormLayoutTest::controlsAreCreatedAtTheirPlaces()
{
    // Before the first showing, so before any layout pass: what the creation places must give,
    // told by how the controls stand to each other and to the client area of 280 x 240 pixels.
    frmKumoneri window(noService);
    QCOMPARE(window.size(), QSize(280, 240));
    const QStringList names = {u"cmdCancel"_s, u"cmdExecute"_s, u"cmbCorM"_s, u"prgbShinkou"_s,
                               u"cmbSize"_s,   u"txtSrc"_s,     u"txtDst"_s,  u"lblL1"_s,
                               u"lblLbl1"_s,   u"lblLbl3"_s,    u"lblLbl2"_s, u"lblSrc"_s,
                               u"lblDest"_s};
    QHash<QString, QRect> at;
    for (const QString& name : names) {
        at[name] = window.findChild<QWidget*>(name)->geometry();
        // contains() needs the whole rectangle inside the client area. lblL1 is let through here
        // and has its own, weaker check after the loop.
        QVERIFY2(QRect(0, 0, 280, 240).contains(at[name]) || name == u"lblL1"_s,
                 qPrintable(name + u" reaches out of the client area"_s));
    }
    // lblL1 ends past the right edge (its text is short); it starts inside.
    QVERIFY(at[u"lblL1"_s].left() < 280);

    // The two boxes, one above the other, as wide as each other, each under its own label
    QCOMPARE(at[u"txtDst"_s].left(), at[u"txtSrc"_s].left());
    QCOMPARE(at[u"txtDst"_s].width(), at[u"txtSrc"_s].width());
    QCOMPARE(at[u"lblDest"_s].left(), at[u"lblSrc"_s].left());
    // Only the tops are compared, because the lowest pixel rows of lblDest reach under txtDst;
    // asking for the label's bottom to be above the box would fail.
    QVERIFY(at[u"lblDest"_s].top() < at[u"txtDst"_s].top());
    QVERIFY(at[u"txtDst"_s].bottom() < at[u"lblSrc"_s].top());
    // The added 1 lets the label's last pixel row coincide with the first row of txtSrc, but go no
    // further.
    QVERIFY(at[u"lblSrc"_s].bottom() < at[u"txtSrc"_s].top() + 1);
    // The buttons below them, one over the other, of one size, left of the size and mode rows
    QCOMPARE(at[u"cmdExecute"_s].size(), at[u"cmdCancel"_s].size());
    QCOMPARE(at[u"cmdExecute"_s].left(), at[u"cmdCancel"_s].left());
    QVERIFY(at[u"txtSrc"_s].bottom() < at[u"cmdExecute"_s].top());
    QVERIFY(at[u"cmdExecute"_s].bottom() < at[u"cmdCancel"_s].top());
    for (const QString& row : {u"lblLbl1"_s, u"cmbSize"_s, u"cmbCorM"_s})
        QVERIFY2(at[u"cmdExecute"_s].right() < at[row].left(), qPrintable(row));
    // The sentence reads in rows: lblLbl1, then the size box followed by lblLbl2, then lblLbl3,
    // the mode box and lblL1
    QVERIFY(at[u"lblLbl1"_s].top() < at[u"cmbSize"_s].top());
    // QRect::right() is left + width - 1, so a neighbour standing flush starts at right() + 1. One
    // pixel either way is allowed. With the places of the minimum layout, cmbSize ends at 72 + 81
    // - 1 = 152 and lblLbl2 starts at 152, which gives 152 - 152 - 1 = -1 and passes.
    QVERIFY(qAbs(at[u"lblLbl2"_s].left() - at[u"cmbSize"_s].right() - 1) <= 1);
    QVERIFY(at[u"cmbSize"_s].bottom() < at[u"cmbCorM"_s].top());
    QVERIFY(at[u"lblLbl3"_s].right() < at[u"cmbCorM"_s].left());
    QVERIFY(at[u"cmbCorM"_s].right() < at[u"lblL1"_s].left());
    // The progress bar: the whole width along the bottom edge
    QCOMPARE(at[u"prgbShinkou"_s].left(), 0);
    QCOMPARE(at[u"prgbShinkou"_s].width(), 280);
    // The last row of a client area 240 pixels high is 239.
    QCOMPARE(at[u"prgbShinkou"_s].bottom(), 239);

    // No two controls that take input or show progress overlap; only labels reach under them
    for (qsizetype a = 0; a < names.size(); ++a) {
        // Starting at a + 1 takes each pair once and never compares a control with itself. A pair
        // passes without a look at its rectangles when either of the two is a label.
        for (qsizetype b = a + 1; b < names.size(); ++b) {
            const bool label = names[a].startsWith(u"lbl"_s) || names[b].startsWith(u"lbl"_s);
            QVERIFY2(label || !at[names[a]].intersects(at[names[b]]),
                     qPrintable(names[a] + u" overlaps "_s + names[b]));
        }
    }
}

void FormLayoutTest::labelsLieBeneathTheControlsTheyReachUnder()
{
    frmKumoneri window(noService);
    window.show();
    // The overlaps are looked at in a window that is on screen, so after showing it has had the
    // chance to lay its controls out.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The left end of lblLbl3 lies under cmdCancel, the lowest pixels of lblDest under txtDst.
    const QList<std::pair<const char*, const char*>> overlaps = {{"lblLbl3", "cmdCancel"},
                                                                 {"lblDest", "txtDst"}};
    for (const auto& [labelName, controlName] : overlaps) {
        QWidget* label = control<QWidget>(window, labelName);
        QWidget* over = control<QWidget>(window, controlName);
        // In the minimum layout, lblLbl3 (x 40 to 160, y 201 to 225) and cmdCancel (x 16 to 56, y
        // 192 to 216) share x 40 to 56 and y 201 to 216. An empty intersection fails first, since
        // the middle of an empty rectangle would prove nothing about the stacking.
        const QRect shared = label->geometry() & over->geometry();
        QVERIFY2(!shared.isEmpty(), labelName);
        QWidget* hit = window.childAt(shared.center());
        // childAt() returns the innermost widget, which for a text box is its viewport, so a
        // descendant of the control counts as the control. When nothing is hit, the pointer is
        // null and the check fails with the word "nothing".
        QVERIFY2(hit == over || over->isAncestorOf(hit),
                 qPrintable(u"%1 is on top of %2"_s.arg(hit ? hit->objectName() : u"nothing"_s,
                                                        QString::fromLatin1(controlName))));
    }
}

void FormLayoutTest::tabMovesThroughTheBoxesAndOnlyEnabledButtons()
{
    frmKumoneri window(noService);
    window.show();
    // Keyboard focus belongs to an active window, so being exposed is not enough for this test.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTRY_COMPARE(QApplication::focusWidget(), control<QWidget>(window, "txtDst"));

    // The focus widget is asked for again at each press, as the previous Tab has moved it. An
    // editable combo box holds the focus on behalf of its line edit, so the names collected are
    // those of the combo boxes themselves.
    const auto tabRound = [&](int presses) {
        QStringList visited;
        for (int i = 0; i < presses; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited.append(QApplication::focusWidget()->objectName());
        }
        return visited;
    };
    // Three presses visit the other stops and the fourth wraps round to txtDst; the disabled
    // buttons are passed over. Ending on txtDst also gives the next round the same starting point.
    QCOMPARE(tabRound(4), (QStringList{u"txtSrc"_s, u"cmbSize"_s, u"cmbCorM"_s, u"txtDst"_s}));

    control<QPushButton>(window, "cmdExecute")->setEnabled(true);
    control<QPushButton>(window, "cmdCancel")->setEnabled(true);
    // With both buttons enabled, two more stops come in after cmbCorM, so coming back to txtDst
    // takes six presses.
    QCOMPARE(tabRound(6), (QStringList{u"txtSrc"_s, u"cmbSize"_s, u"cmbCorM"_s, u"cmdExecute"_s,
                                       u"cmdCancel"_s, u"txtDst"_s}));
}

// Each control at each size is a row of its own, 26 in all, so a wrong place is reported under the
// control's name and does not hide the others. Each row opens a new window.
void FormLayoutTest::layoutPlacesControlsFromTheOuterSize_data()
{
    QTest::addColumn<QSize>("clientSize");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("expected"); // pixels

    // The minimum: W = 4320, H = 4020 (241 pixels of client area, the least that reaches 4010).
    const QSize minimum(280, 241);
    // A pixel is 15 twips here, and the frame adds 120 twips to the width and 405 to the height:
    // 280 x 15 + 120 = 4320 and 241 x 15 + 405 = 4020. With 240 pixels the height would be 4005,
    // short of 4010. The size of txtSrc then follows as (4320 - 360) / 15 = 264 by (4020 - 3000) /
    // 15 = 68.
    const QList<std::pair<QString, QRect>> atMinimum = {
        {u"txtDst"_s, {8, 16, 264, 49}},       {u"txtSrc"_s, {8, 90, 264, 68}},
        {u"lblLbl1"_s, {72, 161, 161, 17}},    {u"cmdExecute"_s, {16, 163, 41, 25}},
        {u"cmbSize"_s, {72, 178, 81, 20}},     {u"lblLbl2"_s, {152, 181, 113, 17}},
        {u"cmdCancel"_s, {16, 192, 41, 25}},   {u"cmbCorM"_s, {168, 197, 57, 20}},
        {u"lblLbl3"_s, {40, 201, 121, 25}},    {u"lblL1"_s, {232, 201, 57, 17}},
        {u"lblDest"_s, {24, 2, 225, 17}},      {u"lblSrc"_s, {24, 72, 225, 17}},
        {u"prgbShinkou"_s, {0, 224, 280, 17}},
    };
    for (const auto& [name, rect] : atMinimum)
        QTest::addRow("minimum %s", qPrintable(name)) << minimum << name << rect;

    // W = 9120, H = 6405.
    const QSize larger(600, 400);
    // The client area is 159 pixels higher than at the minimum, and txtSrc takes up the whole
    // difference (68 + 159 = 227) while txtDst stays 49 high. The rows below move down by the same
    // 159, for example cmdCancel from 192 to 351. The boxes and the progress bar grow in width;
    // the rest keep theirs.
    const QList<std::pair<QString, QRect>> atLarger = {
        {u"txtDst"_s, {8, 16, 584, 49}},       {u"txtSrc"_s, {8, 90, 584, 227}},
        {u"lblLbl1"_s, {72, 320, 161, 17}},    {u"cmdExecute"_s, {16, 322, 41, 25}},
        {u"cmbSize"_s, {72, 337, 81, 20}},     {u"lblLbl2"_s, {152, 340, 113, 17}},
        {u"cmdCancel"_s, {16, 351, 41, 25}},   {u"cmbCorM"_s, {168, 356, 57, 20}},
        {u"lblLbl3"_s, {40, 360, 121, 25}},    {u"lblL1"_s, {232, 360, 57, 17}},
        {u"lblDest"_s, {24, 2, 225, 17}},      {u"lblSrc"_s, {24, 72, 225, 17}},
        {u"prgbShinkou"_s, {0, 383, 600, 17}},
    };
    for (const auto& [name, rect] : atLarger)
        QTest::addRow("larger %s", qPrintable(name)) << larger << name << rect;
}

void FormLayoutTest::layoutPlacesControlsFromTheOuterSize()
{
    QFETCH(QSize, clientSize);
    QFETCH(QString, name);
    QFETCH(QRect, expected);

    frmKumoneri window(noService);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY2(resizeAndSettle(window, clientSize, clientSize),
             qPrintable(u"window stays at %1x%2"_s.arg(window.width()).arg(window.height())));
    QCOMPARE(window.findChild<QWidget*>(name)->geometry(), expected);
}

void FormLayoutTest::tooSmallWindowSpringsBackToTheMinimum_data()
{
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("settled");

    // Width and height are held to their minimum separately: a side within bounds keeps the
    // requested value, and the other is raised to 280 or 241.
    QTest::newRow("too narrow, height within bounds") << QSize(200, 300) << QSize(280, 300);
    QTest::newRow("too low, width within bounds") << QSize(400, 200) << QSize(400, 241);
    QTest::newRow("one pixel too low") << QSize(300, 240) << QSize(300, 241);
    QTest::newRow("too narrow and too low") << QSize(50, 40) << QSize(280, 241);
}

void FormLayoutTest::tooSmallWindowSpringsBackToTheMinimum()
{
    QFETCH(QSize, requested);
    QFETCH(QSize, settled);

    frmKumoneri window(noService);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The window manager is told the minimum too (on X11 in WM_NORMAL_HINTS), so that it offers
    // no smaller size.
    QCOMPARE(window.windowHandle()->minimumSize(), QSize(280, 241));
    // Both sides are first made larger than in any row's settled size. Otherwise the row that
    // settles at 280 x 241 could find the window at that size already, and the wait would succeed
    // without a spring-back having been seen.
    QVERIFY2(resizeAndSettle(window, QSize(500, 400), QSize(500, 400)), "larger size taken");
    QVERIFY2(resizeAndSettle(window, requested, settled),
             qPrintable(u"window stays at %1x%2"_s.arg(window.width()).arg(window.height())));
    // Let any further pass run, then check the controls stand where the settled size puts them.
    QTest::qWait(50);
    // Checking the size again after the pause shows that the window stays there and does not go on
    // resizing itself.
    QCOMPARE(window.size(), settled);
    const int W = FormGeometry::outerWidthTwips(settled.width());
    const int H = FormGeometry::outerHeightTwips(settled.height());
    // For a settled size of 280 x 300, W is 4320 and H is 300 x 15 + 405 = 4905, so txtSrc is 264
    // wide and (4905 - 3000) / 15 = 127 high, and cmdCancel stands at (4905 - 1140) / 15 = 251.
    QCOMPARE(control<QWidget>(window, "txtSrc")->geometry(),
             QRect(8, 90, FormGeometry::pixelsFromTwips(W - 360),
                   FormGeometry::pixelsFromTwips(H - 3000)));
    QCOMPARE(control<QWidget>(window, "cmdCancel")->y(), FormGeometry::pixelsFromTwips(H - 1140));
}

void FormLayoutTest::minimizedWindowLeavesEveryControlWhereItWas()
{
    frmKumoneri window(noService);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(resizeAndSettle(window, QSize(500, 400), QSize(500, 400)));
    // Taken at 500 x 400, where the places differ from those of the minimum size, so a layout pass
    // run for a smaller window would show up in the comparison.
    const QHash<QString, QRect> before = geometries(window);

    window.showMinimized();
    QTRY_VERIFY(window.isMinimized());
    // Size changes while minimized (the toolkit may report one on minimizing) move nothing.
    window.resize(260, 200);
    // The events get time to run first, because a pass that is set off by the resize but runs a
    // little later would otherwise go unseen.
    QTest::qWait(50);
    QCOMPARE(geometries(window), before);

    window.showNormal();
    QTRY_VERIFY(!window.isMinimized());
    // The size after restoring is not fixed, as the window was resized while minimized, so only
    // the minimum is asked for. The width expected of txtDst is then worked out from whatever
    // width the window has.
    QTRY_VERIFY(window.size().width() >= 280 && window.size().height() >= 241);
    QTest::qWait(50);
    const int W = FormGeometry::outerWidthTwips(window.width());
    QCOMPARE(control<QWidget>(window, "txtDst")->width(), FormGeometry::pixelsFromTwips(W - 360));
}

void FormLayoutTest::maximizedWindowSpreadsTheBoxesAndRestoringPlacesThemAgain()
{
    frmKumoneri window(noService);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A known, small starting size: the maximized window must exceed it in both directions, and
    // restoring must bring exactly this size back.
    QVERIFY(resizeAndSettle(window, QSize(300, 260), QSize(300, 260)));

    window.showMaximized();
    QTRY_VERIFY(window.width() > 300 && window.height() > 260);
    QTest::qWait(50);
    const QRect src = control<QWidget>(window, "txtSrc")->geometry();
    // The boxes keep 8 pixels (120 twips) at either side; txtSrc ends 50 twips above lblLbl1,
    // and the rows keep their distance from the lower edge and their left positions.
    QCOMPARE(src.left(), 8);
    // right() is the last pixel column inside the box, so the free space begins one further on.
    QCOMPARE(window.width() - (src.right() + 1), 8);
    const int H = FormGeometry::outerHeightTwips(window.height());
    // The top of txtSrc is at 1350 twips (90 pixels) and its height is H - 3000, so it ends at H -
    // 1650, which is the 50 twips above lblLbl1 at H - 1600. The expected values come from H
    // because the height of a maximized window depends on the screen.
    QCOMPARE(src.bottom() + 1, FormGeometry::pixelsFromTwips(H - 3000 + 1350));
    QCOMPARE(control<QWidget>(window, "lblLbl1")->pos(),
             QPoint(72, FormGeometry::pixelsFromTwips(H - 1600)));
    QCOMPARE(control<QWidget>(window, "cmdCancel")->pos(),
             QPoint(16, FormGeometry::pixelsFromTwips(H - 1140)));

    window.showNormal();
    QTRY_COMPARE(window.size(), QSize(300, 260));
    QTest::qWait(50);
    // At 300 x 260, W is 4620 and H is 4305, which gives (4620 - 360) / 15 = 284 and (4305 - 3000)
    // / 15 = 87.
    QCOMPARE(control<QWidget>(window, "txtSrc")->geometry(), QRect(8, 90, 284, 87));
}

void FormLayoutTest::everyLayoutPassHidesTheProgressBar()
{
    frmKumoneri window(noService);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* progress = control<QProgressBar>(window, "prgbShinkou");
    window.setProgressVisible(true);
    // Confirms the bar really shows before the resize; without this the later check for a hidden
    // bar could pass with nothing having been hidden.
    QVERIFY(progress->isVisible());
    QVERIFY(resizeAndSettle(window, QSize(450, 350), QSize(450, 350)));
    QVERIFY2(progress->isHidden(), "a resize leaves the bar hidden");
    // The bar is placed even though it is hidden, so it is at the right spot when next shown: 350
    // - 17 = 333.
    QCOMPARE(progress->geometry(), QRect(0, 333, 450, 17));
}

void FormLayoutTest::captionsFollowTheModeText_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("move") << u"移動"_s
                          << QStringList{u"↓移動先フォルダをDropしてください"_s,
                                         u"↓移動元フォルダをDropしてください"_s,
                                         u"移動先フォルダへ"_s};
    QTest::newRow("copy") << u"コピー"_s
                          << QStringList{u"↓コピー先フォルダをDropしてください"_s,
                                         u"↓コピー元フォルダをDropしてください"_s,
                                         u"コピー先フォルダへ"_s};
    // With no mode text, what remains is the fixed part of each caption, which shows that the
    // mode's text is put in front of 先 and 元 as it stands.
    QTest::newRow("empty") << QString()
                           << QStringList{u"↓先フォルダをDropしてください"_s,
                                          u"↓元フォルダをDropしてください"_s, u"先フォルダへ"_s};
}

void FormLayoutTest::captionsFollowTheModeText()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, expected);

    frmKumoneri window(noService);
    window.setModeText(mode);
    // Comes after setModeText because the captions are made from the mode text the window holds at
    // the time of this call.
    window.RefreshModeCaptions();
    QCOMPARE(captions(window), expected);
    // lblLbl3 is aligned right, so its text always ends next to cmbCorM.
    QVERIFY(control<QLabel>(window, "lblLbl3")->alignment() & Qt::AlignRight);
}

// The names are the captions without their leading arrow. A combo box that stands inside the
// sentence has … in its place: cmbSize is … followed by lblLbl2, and cmbCorM is lblLbl3, …, then
// します from lblL1. The buttons go by their own text and the progress bar by a fixed name, so those
// three are the same for each mode.
void FormLayoutTest::controlsAreNamedByTheLabelsThatDescribeThem_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("move") << u"移動"_s
                          << QStringList{u"移動先フォルダをDropしてください"_s,
                                         u"移動元フォルダをDropしてください"_s,
                                         u"…Bytes以下のものを"_s,
                                         u"移動先フォルダへ…します"_s,
                                         u"実行"_s,
                                         u"中止"_s,
                                         u"進行状況"_s};
    QTest::newRow("copy") << u"コピー"_s
                          << QStringList{u"コピー先フォルダをDropしてください"_s,
                                         u"コピー元フォルダをDropしてください"_s,
                                         u"…Bytes以下のものを"_s,
                                         u"コピー先フォルダへ…します"_s,
                                         u"実行"_s,
                                         u"中止"_s,
                                         u"進行状況"_s};
    QTest::newRow("empty") << QString()
                           << QStringList{u"先フォルダをDropしてください"_s,
                                          u"元フォルダをDropしてください"_s,
                                          u"…Bytes以下のものを"_s,
                                          u"先フォルダへ…します"_s,
                                          u"実行"_s,
                                          u"中止"_s,
                                          u"進行状況"_s};
}

void FormLayoutTest::controlsAreNamedByTheLabelsThatDescribeThem()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, names);

    frmKumoneri window(noService);
    window.setModeText(mode);
    window.RefreshModeCaptions();
    QCOMPARE(accessibleNames(window), names);
    // Each describing label is tied to its control, so a reader can tell which label is whose.
    QCOMPARE(control<QLabel>(window, "lblDest")->buddy(), control<QWidget>(window, "txtDst"));
    QCOMPARE(control<QLabel>(window, "lblSrc")->buddy(), control<QWidget>(window, "txtSrc"));
    QCOMPARE(control<QLabel>(window, "lblLbl2")->buddy(), control<QWidget>(window, "cmbSize"));
    QCOMPARE(control<QLabel>(window, "lblLbl3")->buddy(), control<QWidget>(window, "cmbCorM"));
}

void FormLayoutTest::typedModeLeavesTheCaptions_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("typed key by key, then Enter") << u"keys"_s;
    QTest::newRow("committed by an input method, then Enter") << u"ime"_s;
    QTest::newRow("typed, then the focus leaves the field") << u"focus"_s;
}

void FormLayoutTest::typedModeLeavesTheCaptions()
{
    QFETCH(QString, how);

    frmKumoneri window(noService);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* mode = control<ListChoiceComboBox>(window, "cmbCorM");
    // Read before the field is cleared, so that the final comparison also catches a refresh caused
    // by the clearing.
    const QStringList before = captions(window);
    mode->setFocus();
    QTRY_VERIFY(mode->hasFocus());
    mode->lineEdit()->clear();

    // "コピー" is a list item: Enter or leaving the field with it makes QComboBox report an
    // activation, which must not count as a choice from the list.
    const QString typed = u"コピー"_s;
    if (how == u"ime"_s) {
        // An input method delivers its text as one commit event without key presses, and it is
        // sent straight to the line edit, which is the widget that holds the text.
        QInputMethodEvent commit;
        commit.setCommitString(typed);
        QApplication::sendEvent(mode->lineEdit(), &commit);
    } else {
        for (QChar c : typed)
            QTest::sendKeyEvent(QTest::Click, mode, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    // Makes sure the text has arrived before Enter or the change of focus; otherwise unchanged
    // captions could simply mean that nothing was typed.
    QCOMPARE(mode->currentText(), typed);
    if (how == u"focus"_s)
        control<QWidget>(window, "txtDst")->setFocus();
    else
        QTest::keyClick(mode, Qt::Key_Return);
    // Gives a late refresh time to run, since the check that follows is for something that must
    // not happen.
    QTest::qWait(20);

    QCOMPARE(mode->currentText(), typed);
    QCOMPARE(captions(window), before);
    // The typed text does count as the window's mode, although the captions still show the earlier
    // one.
    QCOMPARE(window.modeText(), typed);
    QCOMPARE(mode->count(), 2); // typed text is never added to the list
}

void FormLayoutTest::modeChosenFromTheListRefreshesTheCaptions_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("arrow key in the closed box") << u"arrow"_s;
    QTest::newRow("list opened, item clicked") << u"click"_s;
    QTest::newRow("list opened, item taken with Enter") << u"enter"_s;
}

void FormLayoutTest::modeChosenFromTheListRefreshesTheCaptions()
{
    QFETCH(QString, how);

    frmKumoneri window(noService);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* mode = control<ListChoiceComboBox>(window, "cmbCorM");
    mode->setFocus();
    QTRY_VERIFY(mode->hasFocus());
    QCOMPARE(mode->currentText(), u"移動"_s);

    if (how == u"arrow"_s) {
        QTest::keyClick(mode, Qt::Key_Up);
    } else {
        mode->showPopup();
        QAbstractItemView* list = mode->view();
        QTRY_VERIFY(list->isVisible());
        // Row 0 is コピー, the item that is not current, so taking it is a real change of mode.
        const QModelIndex copyItem = list->model()->index(0, 0);
        if (how == u"click"_s) {
            const QPoint at = list->visualRect(copyItem).center();
            // Item views receive mouse events on their viewport, and visualRect() is given in the
            // viewport's coordinates, so the click has to go there.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        } else {
            list->setCurrentIndex(copyItem);
            QTest::keyClick(list, Qt::Key_Return);
        }
        // The list closing shows that the choice has been taken, so the texts are read after that.
        QTRY_VERIFY(!list->isVisible());
    }

    QCOMPARE(mode->currentText(), u"コピー"_s);
    QCOMPARE(captions(window),
             (QStringList{u"↓コピー先フォルダをDropしてください"_s,
                          u"↓コピー元フォルダをDropしてください"_s, u"コピー先フォルダへ"_s}));
    // The names follow the captions.
    QCOMPARE(accessibleNames(window).first(4),
             (QStringList{u"コピー先フォルダをDropしてください"_s,
                          u"コピー元フォルダをDropしてください"_s, u"…Bytes以下のものを"_s,
                          u"コピー先フォルダへ…します"_s}));
}

void FormLayoutTest::warningBoxHasNoTitleOfItsOwnAndOkAlone()
{
    frmKumoneri window(noService);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QString seenText;
    // A value of its own for the case that no box was ever found, so that a failure tells this
    // apart from a box with an empty title.
    QString seenTitle = u"(no box)"_s;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    QList<QMessageBox::StandardButton> seenButtons;
    bool seenActive = false;
    // The box is looked at once it shows and has been brought to the front, which on a busy
    // machine comes a moment after it shows (10 s is only a bound for a box never activated).
    QElapsedTimer sinceShown;
    QTimer probe;
    connect(&probe, &QTimer::timeout, &window, [&] {
        // The box is created inside showWarning and the test gets no pointer to it, so it is
        // searched for among the application's top-level widgets.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (box == nullptr || !box->isVisible())
                continue;
            // The timer handler runs once every 20 ms, so the clock is started only at the first
            // tick that finds the box showing; an invalid timer means that has not happened yet.
            if (!sinceShown.isValid())
                sinceShown.start();
            // Leaves the box for the next tick. After 10 seconds the handler goes on regardless,
            // so the box is still closed and the test ends with seenActive false instead of
            // waiting without end.
            if (!box->isActiveWindow() && sinceShown.elapsed() < 10000)
                return;
            // Stopped before anything is recorded, so that no later tick adds the buttons to
            // seenButtons a second time.
            probe.stop();
            seenText = box->text();
            seenTitle = box->windowTitle();
            seenIcon = box->icon();
            for (QAbstractButton* button : box->buttons())
                seenButtons.append(box->standardButton(button));
            seenActive = box->isActiveWindow();
            // The click closes the box, so it comes after everything has been read from it.
            box->button(QMessageBox::Ok)->click();
        }
    });
    // Has to be running before showWarning is called: the box is examined and closed from the
    // timer during that call, and the comparisons follow directly after it.
    probe.start(20);
    window.showWarning(u"設定ファイルの書き込みに失敗"_s);

    QCOMPARE(seenText, u"設定ファイルの書き込みに失敗"_s);
    // The application's name, which is what a box without a title of its own shows.
    QCOMPARE(seenTitle, QApplication::applicationName());
    QCOMPARE(seenIcon, QMessageBox::Warning);
    QCOMPARE(seenButtons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
    QVERIFY2(seenActive, "the box is brought to the front");
}

// Supplies main(), which creates a QApplication and runs the test class. The generated moc code is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(FormLayoutTest)
#include "tst_form_layout.moc"
