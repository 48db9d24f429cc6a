// The window's start and close around the settings file: the start disables both buttons, loads
// the two texts and only then sets the mode captions; the close saves the texts as the boxes
// hold them and closes the window whatever saving does.
#include "ListChoiceComboBox.h"
#include "WindowDriver.h"
#include "frmKumoneri.h"

#include "FsError.h"
#include "TempTree.h"
#include "service/PosixFileSystem.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using posix::posixFileSystemFactory;

using namespace Qt::StringLiterals;
using WindowDriver::control;

class WindowLifecycleTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startLoadsTheSettingsThenSetsTheCaptions_data();
    void startLoadsTheSettingsThenSetsTheCaptions();
    void closeSavesTheTextsAsTheBoxesHoldThem();
    void closeWarnsOnceWhenSavingFailsAndStillCloses();

private:
    std::unique_ptr<TempTree> m_folder;
    QString m_previousFolder;
};

void WindowLifecycleTest::init()
{
    // Each case gets a working folder of its own for "kumoneri.ini".
    m_previousFolder = QDir::currentPath();
    m_folder = std::make_unique<TempTree>();
    QVERIFY2(QDir::setCurrent(m_folder->root()), qPrintable(m_folder->root()));
}

void WindowLifecycleTest::cleanup()
{
    QDir::setCurrent(m_previousFolder);
    m_folder.reset();
}

void WindowLifecycleTest::startLoadsTheSettingsThenSetsTheCaptions_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: no file
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("fileAfterwards");

    QTest::newRow("saved copy mode")
        << "Size=256K\r\nMode=\xe3\x82\xb3\xe3\x83\x94\xe3\x83\xbc\r\n"_ba << u"256K"_s
        << u"コピー"_s << "Size=256K\r\nMode=\xe3\x82\xb3\xe3\x83\x94\xe3\x83\xbc\r\n"_ba;
    QTest::newRow("first start writes the defaults")
        << QByteArray() << u"1M"_s << u"移動"_s
        << "Size=1M\r\nMode=\xe7\xa7\xbb\xe5\x8b\x95\r\n"_ba;
}

void WindowLifecycleTest::startLoadsTheSettingsThenSetsTheCaptions()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, size);
    QFETCH(QString, mode);
    QFETCH(QByteArray, fileAfterwards);

    if (!file.isEmpty())
        m_folder->fileWithContent(u"kumoneri.ini"_s, file);
    frmKumoneri window(posixFileSystemFactory());

    QCOMPARE(window.sizeText(), size);
    QCOMPARE(window.modeText(), mode);
    QCOMPARE(control<QLabel>(window, "lblDest")->text(),
             u"↓"_s + mode + u"先フォルダをDropしてください"_s);
    QCOMPARE(control<QLabel>(window, "lblSrc")->text(),
             u"↓"_s + mode + u"元フォルダをDropしてください"_s);
    QCOMPARE(control<QLabel>(window, "lblLbl3")->text(), mode + u"先フォルダへ"_s);
    QVERIFY(!control<QPushButton>(window, "cmdExecute")->isEnabled());
    QVERIFY(!control<QPushButton>(window, "cmdCancel")->isEnabled());
    QCOMPARE(TempTree::read(m_folder->path(u"kumoneri.ini"_s)), fileAfterwards);
}

void WindowLifecycleTest::closeSavesTheTextsAsTheBoxesHoldThem()
{
    frmKumoneri window(posixFileSystemFactory());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A typed size the rule would reject is saved all the same; the mode is chosen from the list.
    control<ListChoiceComboBox>(window, "cmbSize")->setEditText(u"2 G"_s);
    auto* mode = control<ListChoiceComboBox>(window, "cmbCorM");
    mode->setFocus();
    QTest::keyClick(mode, Qt::Key_Up);
    QCOMPARE(window.modeText(), u"コピー"_s);

    QVERIFY2(window.close(), "the window closes");
    QVERIFY(!window.isVisible());
    QCOMPARE(TempTree::read(m_folder->path(u"kumoneri.ini"_s)),
             "Size=2 G\r\nMode=\xe3\x82\xb3\xe3\x83\x94\xe3\x83\xbc\r\n"_ba);
}

void WindowLifecycleTest::closeWarnsOnceWhenSavingFailsAndStillCloses()
{
    // No file system service at all: the start shows the creation texts and no message, the
    // close shows the reason once.
    frmKumoneri window([]() -> std::unique_ptr<FileSystemService> {
        throw FsError(FsError::ServiceUnavailable, 0, u"ファイルシステムを使えません"_s);
    });
    QCOMPARE(window.sizeText(), u"512"_s);
    QCOMPARE(window.modeText(), u"移動"_s);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QStringList warnings;
    QTimer closer;
    connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (box != nullptr && box->isVisible()) {
                warnings.append(box->text());
                box->button(QMessageBox::Ok)->click();
            }
        }
    });
    closer.start(50);

    QVERIFY2(window.close(), "saving never keeps the window open");
    QVERIFY(!window.isVisible());
    QCOMPARE(warnings, QStringList{u"ファイルシステムを使えません"_s});
    QVERIFY2(!QFileInfo::exists(m_folder->path(u"kumoneri.ini"_s)), "nothing written");
}

QTEST_MAIN(WindowLifecycleTest)
#include "tst_window_lifecycle.moc"
