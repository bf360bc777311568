/* Small Windows programs that the Wine end-to-end test puts in the
 * installer's way, built with mingw-w64 by that test:
 *
 *   -DPLANTED_TOOL      a stranger's tasklist.exe or taskkill.exe: it leaves
 *                       "<its own path>.ran" and exits 0, as if all went well
 *   -DSHORT_LIVED       a Quorant.exe that ends by itself after a second
 *   -DKEEPS_STARTING    starts the program named by its first argument anew
 *                       every few milliseconds (the second argument), forever:
 *                       some copy of it has always just started, so ending
 *                       every copy there is at one moment leaves one running
 */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char **argv)
{
#if defined(PLANTED_TOOL)
    (void)argc;
    (void)argv;
    char path[MAX_PATH + 8];
    const DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 0;
    lstrcpyA(path + length, ".ran");
    const HANDLE marker = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (marker != INVALID_HANDLE_VALUE)
        CloseHandle(marker);
    return 0;
#elif defined(SHORT_LIVED)
    (void)argc;
    (void)argv;
    Sleep(1000);
    return 0;
#elif defined(KEEPS_STARTING)
    if (argc != 3)
        return 2;
    const DWORD every = (DWORD)atoi(argv[2]);
    char line[MAX_PATH + 3];
    snprintf(line, sizeof line, "\"%s\"", argv[1]);
    for (;;) {
        STARTUPINFOA startup;
        PROCESS_INFORMATION started;
        ZeroMemory(&startup, sizeof startup);
        startup.cb = sizeof startup;
        if (CreateProcessA(argv[1], line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &started)) {
            CloseHandle(started.hThread);
            CloseHandle(started.hProcess);
        }
        Sleep(every);
    }
#else
#error "say which stand-in to build"
#endif
}
