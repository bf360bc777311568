#include "desktopentry.h"

#include "installfilessystem.h"
#include "systemerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DesktopEntry {

namespace {

// String-value escapes of the specification: a backslash and a code letter
// stand for the character. A blank needs one only at the start of a value.
struct StringEscape
{
    char character;
    char code;
};
const StringEscape stringEscapes[] = {
    {'\\', '\\'}, {'\n', 'n'}, {'\t', 't'}, {'\r', 'r'}, {' ', 's'},
};

// Every value we write goes through this, so a backslash left by the Exec
// quoting survives reading.
QString escapeString(const QString &value)
{
    QString escaped;
    escaped.reserve(value.size() + value.size() / 8);
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        const auto escape = std::find_if(std::begin(stringEscapes), std::end(stringEscapes),
                                         [c](const StringEscape &e) { return c == QLatin1Char(e.character); });
        if (escape == std::end(stringEscapes) || (c == QLatin1Char(' ') && i > 0)) {
            escaped += c;
        } else {
            escaped += QLatin1Char('\\');
            escaped += QLatin1Char(escape->code);
        }
    }
    return escaped;
}

// A backslash before any other character is kept as it is, so that a
// hand-written Exec="a\"b" still reaches the quoting rules with its backslash.
QString unescapeString(const QString &value)
{
    QString plain;
    plain.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        const QChar next = i + 1 < value.size() ? value.at(i + 1) : QChar();
        const auto escape = std::find_if(std::begin(stringEscapes), std::end(stringEscapes),
                                         [next](const StringEscape &e) { return next == QLatin1Char(e.code); });
        if (c == QLatin1Char('\\') && escape != std::end(stringEscapes)) {
            plain += QLatin1Char(escape->character);
            ++i;
        } else {
            plain += c;
        }
    }
    return plain;
}

bool escapedInQuotes(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
        || c == QLatin1Char('\\');
}

bool isArgumentSeparator(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')
        || c == QLatin1Char('\r');
}

// Splits an Exec value (string escapes already undone) into its arguments
// by the quoting rules: blanks separate, double quotes group, and inside
// quotes a backslash escapes " ` $ and \.
QStringList arguments(const QString &command)
{
    QStringList found;
    QString argument;
    bool inArgument = false;
    bool quoted = false;
    for (int i = 0; i < command.size(); ++i) {
        const QChar c = command.at(i);
        if (quoted) {
            if (c == QLatin1Char('"'))
                quoted = false;
            else if (c == QLatin1Char('\\') && i + 1 < command.size()
                     && escapedInQuotes(command.at(i + 1)))
                argument += command.at(++i);
            else
                argument += c;
        } else if (isArgumentSeparator(c)) {
            if (inArgument)
                found << argument;
            argument.clear();
            inArgument = false;
        } else {
            inArgument = true;
            if (c == QLatin1Char('"'))
                quoted = true;
            else
                argument += c;
        }
    }
    if (inArgument)
        found << argument;
    return found;
}

// Field codes are expanded after unquoting; of them only %% belongs to a
// program path, the others (%f, %u, ...) stand for arguments of their own.
QString expandLiteralPercent(const QString &argument)
{
    QString expanded;
    expanded.reserve(argument.size());
    for (int i = 0; i < argument.size(); ++i) {
        expanded += argument.at(i);
        if (argument.at(i) == QLatin1Char('%') && i + 1 < argument.size()
            && argument.at(i + 1) == QLatin1Char('%'))
            ++i;
    }
    return expanded;
}

QString translated(const char *text)
{
    return QCoreApplication::translate("DesktopEntry", text);
}

// The program is one quoted argument, so blanks and the other reserved
// characters need nothing beyond the four escapes inside quotes; % is doubled
// so that no part of a folder name reads as a field code.
QString quotedArgument(const QString &argument)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (escapedInQuotes(c))
            quoted += QLatin1Char('\\');
        quoted += c;
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
    }
    quoted += QLatin1Char('"');
    return quoted;
}

// GLib checks that the first word of Exec names an existing program before it
// turns %% back into %, so it drops an entry whose program path holds %%.
// env, which every PATH has, takes such a path as its argument instead, where
// %% is read as the Desktop Entry rules say.
bool startsThroughEnv(const QString &program)
{
    return program.contains(QLatin1Char('%'));
}

// env reads an argument with = in it as a variable to set, and one starting
// with - as an option: such a program cannot follow it.
bool envCanStart(const QString &program)
{
    return !program.contains(QLatin1Char('=')) && !program.startsWith(QLatin1Char('-'));
}

QString execValue(const QString &program)
{
    const QString quoted = quotedArgument(program);
    return escapeString(startsThroughEnv(program) ? QLatin1String("env ") + quoted : quoted);
}

bool isEnv(const QString &word)
{
    return word == QLatin1String("env")
        || (word.startsWith(QLatin1Char('/')) && word.endsWith(QLatin1String("/env")));
}

// Reading undoes the writing in reverse order. When env comes first, the
// program is the word after env, after its "--" and after the variables it
// is told to set. Arguments after the program (a hand-edited entry may add
// some) are not part of it.
QString programOfExec(const QString &execValue)
{
    const QStringList words = arguments(unescapeString(execValue));
    int program = 0;
    if (!words.isEmpty() && isEnv(expandLiteralPercent(words.first()))) {
        program = 1;
        if (words.value(program) == QLatin1String("--"))
            ++program;
        while (program < words.size() && words.at(program).contains(QLatin1Char('=')))
            ++program;
    }
    return expandLiteralPercent(words.value(program));
}

// The nine permission bits as a file mode: owner 0x7000 → 0700,
// group 0x0070 → 0070, others 0x0007 → 0007.
mode_t fileMode(QFileDevice::Permissions permissions)
{
    const int bits = int(permissions);
    return mode_t(((bits >> 12) & 07) << 6 | ((bits >> 4) & 07) << 3 | (bits & 07));
}

// 0, or the errno of the write that failed.
int writeAll(int fd, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return EIO;
        done += written;
    }
    return 0;
}

// Writes `bytes` into a new hidden file beside `filePath` and renames it over
// that path. rename() replaces whatever stands at the path itself, a link
// included, so nothing a link points to is ever written or made executable,
// and a reader sees either the old entry or the whole new one. Returns 0, or
// the errno of the call that failed; the new file is gone after a failure.
int replaceFile(const QString &filePath, const QByteArray &bytes, QFileDevice::Permissions permissions)
{
    const QFileInfo place(filePath);
    const QByteArray target = QFile::encodeName(filePath);
    const QByteArray hiddenPrefix =
        QFile::encodeName(place.path() + QLatin1String("/.") + place.fileName() + QLatin1Char('.'));
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = hiddenPrefix + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        fd = open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;

    int failure = writeAll(fd, bytes);
    if (!failure && permissions && fchmod(fd, fileMode(permissions)) != 0)
        failure = errno;
    if (!failure && fdatasync(fd) != 0)
        failure = errno;
    if (close(fd) != 0 && !failure)
        failure = errno;
    if (!failure && rename(temporary.constData(), target.constData()) != 0)
        failure = errno;
    if (failure)
        unlink(temporary.constData());
    return failure;
}

// Calls `take` with each key of the [Desktop Entry] group of `entry` and its
// value (blanks after = skipped), in the order of the file. Comments, blank
// lines and the keys of other groups are passed over.
template <typename Take>
void forEachEntryKey(const QByteArray &entry, Take take)
{
    const QString text = QString::fromUtf8(entry);
    bool inEntryGroup = false;
    for (QStringRef line : text.splitRef(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QStringRef trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('['))) {
            inEntryGroup = trimmed == QLatin1String("[Desktop Entry]");
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (!inEntryGroup || equals < 0)
            continue;
        int start = equals + 1;
        while (start < line.size()
               && (line.at(start) == QLatin1Char(' ') || line.at(start) == QLatin1Char('\t')))
            ++start;
        take(line.left(equals).trimmed(), line.mid(start));
    }
}

} // namespace

QString refusal(const QString &filePath, const QString &name, const QString &program)
{
    const QString shownPath = QDir::toNativeSeparators(filePath);
    if (InstallFiles::Shared::hasControlCharacter(name) || InstallFiles::Shared::hasControlCharacter(program))
        return translated("路径含有控制字符，无法写入 %1").arg(shownPath);
    if (startsThroughEnv(program) && !envCanStart(program))
        return translated("路径含有 %，又含有 = 或以 - 开头，桌面无法从这样的路径启动程序，未写入 %1").arg(shownPath);
    return QString();
}

bool writeApplication(const QString &filePath, const QString &name, const QString &program,
                      QFileDevice::Permissions permissions, const QString &failurePattern,
                      QString *error, const QStringList &keptLines)
{
    const QString refused = refusal(filePath, name, program);
    if (!refused.isEmpty()) {
        *error = refused;
        return false;
    }

    QString content = QLatin1String("[Desktop Entry]\n"
                                    "Type=Application\n"
                                    "Name=")
        + escapeString(name) + QLatin1String("\nExec=") + execValue(program)
        + QLatin1Char('\n');
    for (const QString &line : keptLines)
        content += line + QLatin1Char('\n');
    const int failure = replaceFile(filePath, content.toUtf8(), permissions);
    if (failure) {
        *error = failurePattern.arg(QDir::toNativeSeparators(filePath), SystemError::describe(failure));
        return false;
    }
    return true;
}

bool readProgram(const QString &filePath, QString *program)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray entry = file.readAll();
    return file.error() == QFileDevice::NoError && programOfEntry(entry, program);
}

bool programOfEntry(const QByteArray &entry, QString *program)
{
    // The first Exec of the group is the program.
    bool found = false;
    forEachEntryKey(entry, [&](const QStringRef &key, const QStringRef &value) {
        if (found || key != QLatin1String("Exec"))
            return;
        *program = programOfExec(value.toString());
        found = true;
    });
    return found;
}

QStringList startSwitchedOff(const QByteArray &entry)
{
    // Booleans as GLib reads them (true/1, false/0, blanks after the value
    // ignored) and as KDE does (also yes/on, no/off, in any case).
    const auto isOneOf = [](const QStringRef &value, std::initializer_list<const char *> words) {
        const QString word = value.trimmed().toString();
        return std::any_of(words.begin(), words.end(), [&word](const char *w) {
            return word.compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
        });
    };
    bool hidden = false;
    bool disabled = false;
    forEachEntryKey(entry, [&](const QStringRef &key, const QStringRef &value) {
        if (key == QLatin1String("Hidden"))
            hidden = isOneOf(value, {"true", "1", "yes", "on"});
        else if (key == QLatin1String("X-GNOME-Autostart-enabled"))
            disabled = isOneOf(value, {"false", "0", "no", "off"});
    });
    QStringList lines;
    if (hidden)
        lines << QStringLiteral("Hidden=true");
    if (disabled)
        lines << QStringLiteral("X-GNOME-Autostart-enabled=false");
    return lines;
}

} // namespace DesktopEntry
