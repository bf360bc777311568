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

} // namespace SystemError

#endif // SYSTEMERROR_H
