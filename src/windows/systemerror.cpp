#include "systemerror.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>

#include <windows.h>

namespace SystemError {

namespace {

// Windows' codes for the common causes, each with the errno whose words it
// shares. The first code of an errno stands for it where an errno is worded.
struct SameCause
{
    DWORD errorCode;
    int errorNumber;
};

const SameCause sameCauses[] = {
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_NETWORK_ACCESS_DENIED, EACCES},
    {ERROR_PRIVILEGE_NOT_HELD, EPERM},
    {ERROR_SHARING_VIOLATION, ETXTBSY},
    {ERROR_LOCK_VIOLATION, ETXTBSY},
    {ERROR_USER_MAPPED_FILE, ETXTBSY},
    {ERROR_BUSY, EBUSY},
    {ERROR_DRIVE_LOCKED, EBUSY},
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_CANT_RESOLVE_FILENAME, ELOOP},
    {ERROR_IO_DEVICE, EIO},
    {ERROR_CRC, EIO},
    {ERROR_READ_FAULT, EIO},
    {ERROR_WRITE_FAULT, EIO},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_NOT_SAME_DEVICE, EXDEV},
};

QString windowsText(DWORD errorCode)
{
    wchar_t *buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        errorCode, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    QString text = length > 0 ? QString::fromWCharArray(buffer, int(length)).trimmed() : QString();
    ::LocalFree(buffer);
    if (text.isEmpty()) {
        // An HRESULT reads best in hex, as the system's tools show it.
        text = errorCode & 0x80000000u ? QStringLiteral("Windows error 0x%1").arg(errorCode, 8, 16, QLatin1Char('0'))
                                       : QStringLiteral("Windows error %1").arg(errorCode);
    }
    return text;
}

} // namespace

QString describeWindowsError(unsigned long errorCode)
{
    // A code read where no call had failed would say "操作成功完成。".
    if (errorCode == ERROR_SUCCESS)
        return QCoreApplication::translate("SystemError", "系统没有给出原因");
    // The HRESULT of a Windows code (a COM call's result) says what the code says.
    if (HRESULT_FACILITY(HRESULT(errorCode)) == FACILITY_WIN32 && (errorCode & 0x80000000u))
        errorCode = HRESULT_CODE(HRESULT(errorCode));
    for (const SameCause &cause : sameCauses) {
        if (cause.errorCode == errorCode)
            return withCommonCause(cause.errorNumber, windowsText(errorCode));
    }
    return windowsText(errorCode);
}

QString systemText(int errorNumber)
{
    for (const SameCause &cause : sameCauses) {
        if (cause.errorNumber == errorNumber)
            return windowsText(cause.errorCode);
    }
    // The C runtime keeps strerror's text per thread.
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

} // namespace SystemError
