// A "kumoneri.ini" that is a symbolic link, with chosen owners for the link and for the file it
// leads to, for tests run as root: another user's link in a folder root works in, pointing at a
// file of root's (the classic link attack), or a link that may be followed.
#pragma once

#include "BecomeNobody.h"
#include "TempTree.h"

#include <QFile>
#include <QString>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

struct PlantedSettingsLink
{
    QString home;   // the folder the program works in, owned by the link's owner
    QString target; // the file the link leads to, mode 0640, in a folder of root's
    QString link;   // home/kumoneri.ini
    struct stat targetBefore
    {
    };

    // The table of cases: linkOwner and targetOwner (uint), and whether the link is followed.
    static void addOwnerRows()
    {
        QTest::addColumn<uint>("linkOwner");
        QTest::addColumn<uint>("targetOwner");
        QTest::addColumn<bool>("followed");
        QTest::newRow("another user's link to a file of root's") << nobodyUid << 0u << false;
        QTest::newRow("another user's link to that user's own file")
            << nobodyUid << nobodyUid << true;
        QTest::newRow("root's own link to another user's file") << 0u << nobodyUid << true;
    }

    // False when a step of the set-up failed (it needs root to hand out owners).
    bool plant(TempTree& tree, uid_t linkOwner, uid_t targetOwner, const QByteArray& content)
    {
        home = tree.dir(QStringLiteral("home"));
        tree.dir(QStringLiteral("other"));
        target = tree.fileWithContent(QStringLiteral("other/target"), content);
        link = home + QStringLiteral("/kumoneri.ini");
        const QByteArray homeBytes = QFile::encodeName(home);
        const QByteArray targetBytes = QFile::encodeName(target);
        const QByteArray linkBytes = QFile::encodeName(link);
        return ::chmod(QFile::encodeName(tree.root()).constData(), 0755) == 0 &&
               ::chown(homeBytes.constData(), linkOwner, linkOwner) == 0 &&
               ::chown(targetBytes.constData(), targetOwner, targetOwner) == 0 &&
               ::chmod(targetBytes.constData(), 0640) == 0 &&
               ::symlink(targetBytes.constData(), linkBytes.constData()) == 0 &&
               ::lchown(linkBytes.constData(), linkOwner, linkOwner) == 0 &&
               ::stat(targetBytes.constData(), &targetBefore) == 0;
    }

    // The file the link leads to has its bytes, owner, mode and modification time as before,
    // and the link is still the same link to it.
    bool untouched(const QByteArray& content) const
    {
        struct stat now, linkNow;
        const bool targetSame = ::stat(QFile::encodeName(target).constData(), &now) == 0 &&
                                now.st_ino == targetBefore.st_ino &&
                                now.st_uid == targetBefore.st_uid &&
                                now.st_mode == targetBefore.st_mode &&
                                now.st_mtim.tv_sec == targetBefore.st_mtim.tv_sec &&
                                now.st_mtim.tv_nsec == targetBefore.st_mtim.tv_nsec &&
                                TempTree::read(target) == content;
        return targetSame && ::lstat(QFile::encodeName(link).constData(), &linkNow) == 0 &&
               S_ISLNK(linkNow.st_mode) && QFile::symLinkTarget(link) == target;
    }
};
