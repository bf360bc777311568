#ifndef TESTMOUNTS_H
#define TESTMOUNTS_H

// Small and read-only file systems for tests that run as root: the test
// process takes a mount namespace of its own, so that nothing outside it
// sees its mounts and they vanish with it. Header-only, Linux only.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sched.h>
#include <sys/mount.h>

namespace TestMounts {

// Moves this process into a mount namespace of its own whose mounts do not
// spread back. Call it in main() before anything starts a thread; false
// where that is not allowed (not root).
inline bool enterPrivateMountNamespace()
{
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Makes the file system mounted at `folder` read-only.
inline bool makeReadOnly(const QString &folder)
{
    return ::mount(nullptr, QFile::encodeName(folder).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// The small file systems a test mounts; unmountAll(), or the end of this
// object, takes them away again, the last first.
class SmallFileSystems
{
public:
    SmallFileSystems() = default;
    SmallFileSystems(const SmallFileSystems &) = delete;
    SmallFileSystems &operator=(const SmallFileSystems &) = delete;
    ~SmallFileSystems() { unmountAll(); }

    // A fresh tmpfs on `folder` (made first when missing) that holds at most
    // `size`, written as tmpfs takes it ("64k", "24m"), with mount `flags`
    // such as MS_NOEXEC.
    bool mount(const QString &folder, const char *size, unsigned long flags = 0)
    {
        const QByteArray options = QByteArray("size=") + size + ",mode=0755";
        if (!QDir().mkpath(folder)
            || ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", flags, options.constData()) != 0)
            return false;
        mounted.prepend(folder);
        return true;
    }

    // Detached lazily, so that a file still open cannot keep one in place.
    void unmountAll()
    {
        for (const QString &folder : qAsConst(mounted))
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
        mounted.clear();
    }

private:
    QStringList mounted;
};

} // namespace TestMounts

#endif // TESTMOUNTS_H
