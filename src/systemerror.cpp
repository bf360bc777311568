/*
 * Turns errno values into a cause a user can act on: a Chinese phrase for common causes, followed
 * by the system's text in full-width brackets. describe feeds systemText into withCommonCause,
 * which looks the number up in a fixed table. nameTooLong builds the message for an over-long file
 * name and shortens a long name to its two ends.
 */
#include "systemerror.h"

#include <QCoreApplication>

#include <cerrno>

namespace SystemError {

namespace {

struct Cause
{
    int errorNumber;
    const char *words;
};

// The first entry with a matching number wins; EDQUOT is listed only where the platform defines
// it.
const Cause causes[] = {
    {ENOSPC, QT_TRANSLATE_NOOP("SystemError", "磁盘空间不足")},
#ifdef EDQUOT
    {EDQUOT, QT_TRANSLATE_NOOP("SystemError", "磁盘配额已用完")},
#endif
    {EROFS, QT_TRANSLATE_NOOP("SystemError", "文件系统是只读的")},
    {EACCES, QT_TRANSLATE_NOOP("SystemError", "没有访问权限")},
    {EPERM, QT_TRANSLATE_NOOP("SystemError", "操作不被允许，文件可能被锁定或设为不可更改")},
    {ETXTBSY, QT_TRANSLATE_NOOP("SystemError", "文件正在使用中")},
    {EBUSY, QT_TRANSLATE_NOOP("SystemError", "文件或文件夹正在使用中")},
    {ENOENT, QT_TRANSLATE_NOOP("SystemError", "文件或文件夹不存在")},
    {ENOTDIR, QT_TRANSLATE_NOOP("SystemError", "路径中有一项不是文件夹")},
    {EISDIR, QT_TRANSLATE_NOOP("SystemError", "同名的是一个文件夹")},
    {EEXIST, QT_TRANSLATE_NOOP("SystemError", "已有同名的文件或文件夹")},
    {ENOTEMPTY, QT_TRANSLATE_NOOP("SystemError", "文件夹不是空的")},
    {ENAMETOOLONG, QT_TRANSLATE_NOOP("SystemError", "路径太长")},
    {ELOOP, QT_TRANSLATE_NOOP("SystemError", "路径中的链接层次太多")},
    {EIO, QT_TRANSLATE_NOOP("SystemError", "读写磁盘出错")},
    {EMFILE, QT_TRANSLATE_NOOP("SystemError", "打开的文件太多")},
    {ENFILE, QT_TRANSLATE_NOOP("SystemError", "打开的文件太多")},
    {ENOMEM, QT_TRANSLATE_NOOP("SystemError", "内存不足")},
    {EXDEV, QT_TRANSLATE_NOOP("SystemError", "不能跨文件系统移动")},
};

} // namespace

QString withCommonCause(int errorNumber, const QString &systemText)
{
    for (const Cause &cause : causes) {
        if (cause.errorNumber == errorNumber)
            return QCoreApplication::translate("SystemError", cause.words)
                + QStringLiteral("（%1）").arg(systemText);
    }
    // A number not in the table gets the system's text with no phrase in front.
    return systemText;
}

QString describe(int errorNumber)
{
    return withCommonCause(errorNumber, systemText(errorNumber));
}

QString describe(const QString &words, int errorNumber)
{
    // The caller's words take the place of the table's phrase; the number is not looked up.
    return words + QStringLiteral("（%1）").arg(systemText(errorNumber));
}

// Windows has its own (src/windows/systemerror.cpp): qt_error_string reads
// numbers there as Windows codes.
#ifndef Q_OS_WIN
QString systemText(int errorNumber)
{
    // qt_error_string is safe to call from a worker thread; strerror is not.
    return qt_error_string(errorNumber);
}
#endif

QString nameTooLong(const QString &name, int size, int longest)
{
    const int shownEnds = 12;
    // Names of up to 25 characters are shown whole; a 40-character name shows its first 12 and
    // last 12 characters around an ellipsis.
    const QString shown = name.size() <= 2 * shownEnds + 1
                              ? name
                              : name.left(shownEnds) + QChar(0x2026) + name.right(shownEnds);
    return QCoreApplication::translate("SystemError", "名称“%1”太长（%2 字节）：这里的文件系统只允许 %3 字节的名称")
        .arg(shown)
        .arg(size)
        .arg(longest);
}

} // namespace SystemError
