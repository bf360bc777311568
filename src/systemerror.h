#ifndef SYSTEMERROR_H
#define SYSTEMERROR_H

#include <QString>

// The cause of a failed system call in words a user can act on: the
// common causes in Chinese, followed by the system's own text, e.g.
// "磁盘空间不足（No space left on device）". Read errno right after the
// failing call and pass it here before anything else can change it.
namespace SystemError {

QString describe(int errorNumber);

// The cause said for a file name of `size` bytes (or characters) where the
// file system takes at most `longest`; a long name is shown by its ends.
QString nameTooLong(const QString &name, int size, int longest);

} // namespace SystemError

#endif // SYSTEMERROR_H
