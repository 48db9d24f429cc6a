// What the window looks like before anything is dropped: its icon, made from compiled-in pixels,
// is the icon's PNGs pixel for pixel in every size and loads no image format plugin; its face is
// the one Qt itself picks from the list of Japanese faces, each of them sets Latin letters in
// their own widths, and what that face lacks is still drawn.
#include "DisabledButtonLook.h"
#include "InterfaceFont.h"
#include "ListChoiceComboBox.h"
#include "WindowIcon.h"
#include "frmKumoneri.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRawFont>
#include <QStyleFactory>
#include <QStyleOptionComboBox>
#include <QTextLayout>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

QString iconPng(int size)
{
    return QStringLiteral(KUMONERI_ICON_DIR "/hicolor/%1x%1/apps/org.kumoneri.kumoneri.png")
        .arg(size);
}

// The image format plugins this process has mapped, from the kernel's list of its mappings.
QStringList mappedImageFormatPlugins()
{
    QFile maps(u"/proc/self/maps"_s);
    if (!maps.open(QIODevice::ReadOnly))
        return {u"cannot read /proc/self/maps: "_s + maps.errorString()};
    QStringList plugins;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype at = line.indexOf("/imageformats/");
        if (at >= 0 && !plugins.contains(QString::fromUtf8(line.mid(at))))
            plugins << QString::fromUtf8(line.mid(at));
    }
    return plugins;
}

// The style the window is shown in for one case, with a dark palette over it where asked; the
// application's style and palette come back when it goes.
class StyleForOneCase
{
public:
    StyleForOneCase(const QString& style, bool dark)
        : m_styleBefore(QApplication::style()->name()), m_paletteBefore(QApplication::palette())
    {
        QApplication::setStyle(style);
        if (!dark)
            return;
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
        palette.setColor(QPalette::WindowText, Qt::white);
        palette.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
        palette.setColor(QPalette::Text, Qt::white);
        palette.setColor(QPalette::Button, QColor(0x38, 0x38, 0x38));
        palette.setColor(QPalette::ButtonText, Qt::white);
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, Qt::white);
        QApplication::setPalette(palette);
    }
    ~StyleForOneCase()
    {
        QApplication::setStyle(m_styleBefore);
        QApplication::setPalette(m_paletteBefore);
    }
    StyleForOneCase(const StyleForOneCase&) = delete;
    StyleForOneCase& operator=(const StyleForOneCase&) = delete;

private:
    const QString m_styleBefore;
    const QPalette m_paletteBefore;
};

// How far a button's caption stands from its face as drawn: the face is the commonest colour in
// the middle of the button, where the caption lies, and the caption's ink is the pixel there
// whose lightness is farthest from it.
struct CaptionInk
{
    QColor face;
    QColor ink;
    int contrast() const { return qAbs(ink.lightness() - face.lightness()); }
};

CaptionInk captionInk(const QImage& drawn)
{
    const QRect middle(drawn.width() / 5, drawn.height() / 5, drawn.width() * 3 / 5,
                       drawn.height() * 3 / 5);
    QHash<QRgb, int> counts;
    for (int y = middle.top(); y <= middle.bottom(); ++y)
        for (int x = middle.left(); x <= middle.right(); ++x)
            ++counts[drawn.pixel(x, y)];
    QRgb commonest = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(commonest))
            commonest = it.key();
    CaptionInk found{QColor::fromRgb(commonest), QColor::fromRgb(commonest)};
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (qAbs(QColor::fromRgb(it.key()).lightness() - found.face.lightness()) > found.contrast())
            found.ink = QColor::fromRgb(it.key());
    return found;
}

QString described(const CaptionInk& caption)
{
    return u"caption %1 on %2"_s.arg(caption.ink.name(), caption.face.name());
}

} // namespace

class WindowLookTest : public QObject
{
    Q_OBJECT

private slots:
    // First: the later cases read PNGs, which loads the plugins into this process.
    void iconIsMadeWithoutImageFormatPlugins();
    void iconHasThePngsPixelsInEverySize_data();
    void iconHasThePngsPixelsInEverySize();
    void iconHoldsExactlyTheFourSizes();

    void firstInstalledFollowsTheWantedOrder_data();
    void firstInstalledFollowsTheWantedOrder();
    void faceIsTheOneQtPicksFromTheWholeList();
    void charactersTheFaceLacksStillFindAFace();
    void everyInstalledFaceSetsLatinProportionally();
    void windowIsLegibleInEveryCommonStyle_data();
    void windowIsLegibleInEveryCommonStyle();
    void disabledButtonsAreDrawnFainterInEveryCommonStyle_data();
    void disabledButtonsAreDrawnFainterInEveryCommonStyle();
};

void WindowLookTest::iconIsMadeWithoutImageFormatPlugins()
{
    const QStringList before = mappedImageFormatPlugins();
    QVERIFY2(before.isEmpty(), qPrintable(before.join(u", "_s)));
    const QIcon icon = kumoneriWindowIcon();
    QVERIFY(!icon.pixmap(QSize(128, 128)).isNull());
    const QStringList after = mappedImageFormatPlugins();
    QVERIFY2(after.isEmpty(), qPrintable(after.join(u", "_s)));
}

void WindowLookTest::iconHasThePngsPixelsInEverySize_data()
{
    QTest::addColumn<int>("size");
    for (const int size : {32, 48, 64, 128})
        QTest::addRow("%dx%d", size, size) << size;
}

void WindowLookTest::iconHasThePngsPixelsInEverySize()
{
    QFETCH(int, size);
    // The icon as Qt makes it from the PNG file, the way the window's icon was once made.
    QIcon fromFile;
    fromFile.addFile(iconPng(size), QSize(size, size));
    const QImage expected = fromFile.pixmap(QSize(size, size)).toImage();
    QCOMPARE(expected.size(), QSize(size, size));

    const QImage actual = kumoneriWindowIcon().pixmap(QSize(size, size)).toImage();
    QCOMPARE(actual.size(), QSize(size, size));
    // As the window manager is handed them: straight ARGB.
    QCOMPARE(actual.convertToFormat(QImage::Format_ARGB32),
             expected.convertToFormat(QImage::Format_ARGB32));
}

void WindowLookTest::iconHoldsExactlyTheFourSizes()
{
    const QList<QSize> sizes = kumoneriWindowIcon().availableSizes();
    QCOMPARE(sizes, (QList<QSize>{{32, 32}, {48, 48}, {64, 64}, {128, 128}}));
}

void WindowLookTest::firstInstalledFollowsTheWantedOrder_data()
{
    QTest::addColumn<QStringList>("wanted");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("expected");

    const QStringList wanted = {u"Noto Sans CJK JP"_s, u"IPAGothic"_s, u"MS UI Gothic"_s};
    QTest::newRow("the most wanted, not the first installed")
        << wanted << QStringList{u"DejaVu Sans"_s, u"IPAGothic"_s, u"Noto Sans CJK JP"_s}
        << u"Noto Sans CJK JP"_s;
    QTest::newRow("a later one when the first is missing")
        << wanted << QStringList{u"MS UI Gothic"_s, u"IPAGothic"_s} << u"IPAGothic"_s;
    QTest::newRow("case aside, named as wanted")
        << wanted << QStringList{u"ipagothic"_s} << u"IPAGothic"_s;
    QTest::newRow("none installed") << wanted << QStringList{u"DejaVu Sans"_s} << QString();
    QTest::newRow("a name inside another is not it")
        << wanted << QStringList{u"Noto Sans CJK JP Bold"_s} << QString();
}

void WindowLookTest::firstInstalledFollowsTheWantedOrder()
{
    QFETCH(QStringList, wanted);
    QFETCH(QStringList, installed);
    QFETCH(QString, expected);
    QCOMPARE(InterfaceFont::firstInstalled(wanted, installed), expected);
}

void WindowLookTest::faceIsTheOneQtPicksFromTheWholeList()
{
    const QFont base = QApplication::font();
    QFont wholeList = base;
    wholeList.setFamilies(InterfaceFont::japaneseFamilies + QStringList{base.family()});
    wholeList.setPixelSize(11);

    const QFont made = InterfaceFont::make(base);
    QCOMPARE(made.pixelSize(), 11);
    const QFontInfo madeInfo(made);
    const QFontInfo wholeListInfo(wholeList);
    QCOMPARE(madeInfo.family(), wholeListInfo.family());
    QCOMPARE(madeInfo.styleName(), wholeListInfo.styleName());
    QCOMPARE(madeInfo.pixelSize(), wholeListInfo.pixelSize());
    // Where a Japanese face is installed, that face is the one named, and the one drawn.
    const QString installed =
        InterfaceFont::firstInstalled(InterfaceFont::japaneseFamilies, QFontDatabase::families());
    if (!installed.isEmpty()) {
        QCOMPARE(made.families(), QStringList{installed});
        QCOMPARE(madeInfo.family(), installed);
    }
}

void WindowLookTest::charactersTheFaceLacksStillFindAFace()
{
    const QFont made = InterfaceFont::make(QApplication::font());
    // A folder name in Hebrew: no Japanese face has these letters, some other installed face
    // must draw them (the face is named alone, and its fallbacks are asked for on demand).
    const QString hebrew = u"\u05E9\u05DC\u05D5\u05DD"_s;
    QRawFont hebrewFace;
    for (const QString& family : QFontDatabase::families(QFontDatabase::Hebrew)) {
        hebrewFace = QRawFont::fromFont(QFont(family));
        if (hebrewFace.supportsCharacter(hebrew.at(0)))
            break;
        hebrewFace = QRawFont();
    }
    if (!hebrewFace.isValid())
        QSKIP("no installed face draws Hebrew");
    if (QRawFont::fromFont(made).supportsCharacter(hebrew.at(0)))
        QSKIP("the Japanese face draws Hebrew itself");

    QTextLayout layout(hebrew, made);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    QVERIFY(!runs.isEmpty());
    for (const QGlyphRun& run : runs) {
        QVERIFY2(run.rawFont().familyName() != made.family(), qPrintable(made.family()));
        for (const quint32 glyph : run.glyphIndexes())
            QVERIFY2(glyph != 0, qPrintable(run.rawFont().familyName() + u" has no glyph"_s));
    }
}

void WindowLookTest::everyInstalledFaceSetsLatinProportionally()
{
    // Paths and report lines are mostly Latin: in a face whose Latin letters are all one width
    // they take far more room and read like a terminal's.
    const QStringList installed = QFontDatabase::families();
    int measured = 0;
    for (const QString& family : InterfaceFont::japaneseFamilies) {
        if (!installed.contains(family, Qt::CaseInsensitive))
            continue;
        QFont face(family);
        face.setPixelSize(11);
        QCOMPARE(QFontInfo(face).family().toCaseFolded(), family.toCaseFolded());
        const QFontMetricsF metrics(face);
        const qreal narrow = metrics.horizontalAdvance(u"iiiiiiiiii"_s);
        const qreal wide = metrics.horizontalAdvance(u"WWWWWWWWWW"_s);
        QVERIFY2(
            narrow < wide / 2,
            qPrintable(u"%1: ten i are %2 px, ten W %3 px"_s.arg(family).arg(narrow).arg(wide)));
        ++measured;
    }
    if (measured == 0)
        QSKIP("none of the interface's Japanese faces is installed (Debian: fonts-noto-cjk, "
              "fonts-ipafont-gothic or fonts-vlgothic)");
}

void WindowLookTest::windowIsLegibleInEveryCommonStyle_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("dark"); // a dark palette over the style
    QTest::newRow("Fusion") << u"Fusion"_s << false;
    QTest::newRow("Fusion, dark") << u"Fusion"_s << true;
    QTest::newRow("Adwaita") << u"Adwaita"_s << false;
    QTest::newRow("Adwaita-Dark") << u"Adwaita-Dark"_s << false;
}

void WindowLookTest::windowIsLegibleInEveryCommonStyle()
{
    QFETCH(QString, style);
    QFETCH(bool, dark);
    if (!QStyleFactory::keys().contains(style, Qt::CaseInsensitive))
        QSKIP(qPrintable(style + u" is not installed (the adwaita-qt6 package brings Adwaita)"_s));
    const StyleForOneCase styled(style, dark);

    frmKumoneri form([]() -> std::unique_ptr<FileSystemService> { return nullptr; });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    for (const char* name : {"cmbSize", "cmbCorM"}) {
        auto* box = form.findChild<ListChoiceComboBox*>(QString::fromLatin1(name));
        QVERIFY(box != nullptr);
        // The field holds the widest of the box's items whole
        int widest = 0;
        for (int i = 0; i < box->count(); ++i)
            widest =
                qMax(widest, box->lineEdit()->fontMetrics().horizontalAdvance(box->itemText(i)));
        const QRect field = box->lineEdit()->geometry();
        QVERIFY2(field.width() >= widest + 2,
                 qPrintable(u"%1: field %2 px for %3 px of text"_s.arg(QString::fromLatin1(name))
                                .arg(field.width())
                                .arg(widest)));
        // and the arrow has a place of its own inside the box, beside the field.
        QStyleOptionComboBox option;
        option.initFrom(box);
        option.editable = true;
        option.subControls = QStyle::SC_All;
        const QRect arrow = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                         QStyle::SC_ComboBoxArrow, box);
        QVERIFY2(arrow.width() >= 8 && box->rect().contains(arrow), name);
        QVERIFY2(!arrow.intersects(field), name);
        // The opened list paints its items as a list's, each within the list's width; a menu's
        // items are wider than the list, and a click on their middle chose nothing.
        box->showPopup();
        QAbstractItemView* list = box->view();
        QTRY_VERIFY(list->isVisible());
        for (int i = 0; i < box->count(); ++i) {
            const QRect item = list->visualRect(list->model()->index(i, box->modelColumn()));
            QVERIFY2(item.left() >= 0 && item.right() <= list->viewport()->rect().right(),
                     qPrintable(u"%1: item %2 is %3 px wide in a list of %4 px"_s
                                    .arg(QString::fromLatin1(name))
                                    .arg(i)
                                    .arg(item.width())
                                    .arg(list->viewport()->width())));
        }
        box->hidePopup();
        QTRY_VERIFY(!list->isVisible());
    }
    // Disabled buttons (the window is Idle) look disabled
    for (const char* name : {"cmdExecute", "cmdCancel"}) {
        auto* button = form.findChild<QPushButton*>(QString::fromLatin1(name));
        QVERIFY(button != nullptr && !button->isEnabled());
        QVERIFY2(DisabledButtonLook::looksDisabled(button), name);
    }
}

void WindowLookTest::disabledButtonsAreDrawnFainterInEveryCommonStyle_data()
{
    windowIsLegibleInEveryCommonStyle_data();
    // A dark desktop palette that gives disabled captions no colour of their own.
    QTest::newRow("Adwaita-Dark, dark") << u"Adwaita-Dark"_s << true;
}

void WindowLookTest::disabledButtonsAreDrawnFainterInEveryCommonStyle()
{
    QFETCH(QString, style);
    QFETCH(bool, dark);
    if (!QStyleFactory::keys().contains(style, Qt::CaseInsensitive))
        QSKIP(qPrintable(style + u" is not installed (the adwaita-qt6 package brings Adwaita)"_s));
    const StyleForOneCase shownIn(style, dark);

    frmKumoneri form([]() -> std::unique_ptr<FileSystemService> { return nullptr; });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The same button drawn by the same style with nothing of this program's palette: how the
    // style itself draws an enabled caption.
    QPushButton plain(u"実行"_s);
    plain.setFont(form.font());
    plain.resize(form.findChild<QPushButton*>(u"cmdExecute"_s)->size());
    const CaptionInk plainEnabled = captionInk(plain.grab().toImage());
    for (const char* name : {"cmdExecute", "cmdCancel"}) {
        auto* button = form.findChild<QPushButton*>(QString::fromLatin1(name));
        QVERIFY(button != nullptr && !button->isEnabled());
        const CaptionInk disabled = captionInk(button->grab().toImage());
        button->setEnabled(true);
        const CaptionInk enabled = captionInk(button->grab().toImage());
        button->setEnabled(false);
        const QString seen = u"%1: disabled %2, enabled %3"_s.arg(
            QString::fromLatin1(name), described(disabled), described(enabled));
        // A disabled caption is still there to be read, but clearly fainter than an enabled one.
        QVERIFY2(disabled.contrast() >= 255 / 10, qPrintable(seen));
        QVERIFY2(disabled.contrast() * 4 <= enabled.contrast() * 3, qPrintable(seen));
        QVERIFY2(qAbs(disabled.ink.lightness() - enabled.ink.lightness()) >= 255 / 6,
                 qPrintable(seen));
    }
    // An enabled caption is the style's own.
    auto* execute = form.findChild<QPushButton*>(u"cmdExecute"_s);
    execute->setEnabled(true);
    const CaptionInk enabled = captionInk(execute->grab().toImage());
    execute->setEnabled(false);
    QVERIFY2(qAbs(enabled.ink.lightness() - plainEnabled.ink.lightness()) <= 8,
             qPrintable(u"enabled %1, the style's own %2"_s.arg(described(enabled),
                                                                described(plainEnabled))));
}

QTEST_MAIN(WindowLookTest)
#include "tst_window_look.moc"
