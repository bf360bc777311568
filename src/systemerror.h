#ifndef SYSTEMERROR_H
#define SYSTEMERROR_H

#include <QString>

// The cause of a failed system call in words a user can act on: the
// common causes in Chinese, followed by the system's own text, e.g.
// "磁盘空间不足（No space left on device）". Read errno right after the
// failing call and pass it here before anything else can change it.
namespace SystemError {

QString describe(int errorNumber);

// `words` followed by the system's own text for errorNumber in full-width
// brackets, for causes that a caller knows better than the number alone.
QString describe(const QString &words, int errorNumber);

// The common cause's words for `errorNumber` followed by `systemText` in
// brackets, or `systemText` alone where the cause is not a common one.
QString withCommonCause(int errorNumber, const QString &systemText);

// The system's own text for errorNumber. On Windows it is the text of the
// Windows code of the same cause, in the language of the user's Windows.
QString systemText(int errorNumber);

#ifdef Q_OS_WIN
// The same for a failed Windows call: read GetLastError() right after it.
// A code is worded as the errno of the same cause, and the system's own text
// is Windows' (FormatMessageW). An HRESULT is taken too (one that wraps a
// Windows code as that code, another shown in hex), and 0 is said as no
// cause given, never as success.
QString describeWindowsError(unsigned long errorCode);
#endif

// The cause said for a file name of `size` bytes (or characters) where the
// file system takes at most `longest`; a long name is shown by its ends.
QString nameTooLong(const QString &name, int size, int longest);

} // namespace SystemError

#endif // SYSTEMERROR_H
