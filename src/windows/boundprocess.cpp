#include "boundprocess.h"

#include <windows.h>

namespace {

// The job every bound child runs in. Its one handle is never inherited and
// never closed: Windows closes it when the installer ends, however it ends,
// and the job then kills whatever still runs in it.
HANDLE boundJob()
{
    static const HANDLE job = [] {
        const HANDLE made = ::CreateJobObjectW(nullptr, nullptr);
        if (!made)
            return HANDLE(nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            ::CloseHandle(made);
            return HANDLE(nullptr);
        }
        return made;
    }();
    return job;
}

// Whether the installer itself runs in a job that lets its children leave
// it. Windows 7 puts a process into one job only, so there the child must
// leave the installer's job to enter its own; the bound job still ends it
// with the installer.
bool mayLeaveOwnJob()
{
    BOOL inJob = FALSE;
    if (!::IsProcessInJob(::GetCurrentProcess(), nullptr, &inJob) || !inJob)
        return false;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    return ::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr)
        && (limits.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_BREAKAWAY_OK);
}

} // namespace

BoundProcess::BoundProcess(QObject *parent)
    : QProcess(parent)
{
    setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *arguments) {
        arguments->flags |= CREATE_SUSPENDED;
        if (mayLeaveOwnJob())
            arguments->flags |= CREATE_BREAKAWAY_FROM_JOB;
    });
    // Emitted right after the child was made, while it is still suspended.
    connect(this, &QProcess::started, this, &BoundProcess::joinJobAndRun);
}

void BoundProcess::joinJobAndRun()
{
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    // The only way to the child's first thread, which must be resumed.
    const PROCESS_INFORMATION *child = pid();
QT_WARNING_POP
    if (!child)
        return;
    // Where there is no job to join (the installer runs in a job that lets
    // nothing leave it, and Windows 7 puts a process into one job only),
    // the child runs unbound: the installer's confirmed quit and its undo
    // still end it, and only an installer killed outright leaves it running.
    const HANDLE job = boundJob();
    if (job)
        ::AssignProcessToJobObject(job, child->hProcess);
    ::ResumeThread(child->hThread);
}
