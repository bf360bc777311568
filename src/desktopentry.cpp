#include "desktopentry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <iterator>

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

QString firstArgument(const QString &command)
{
    int i = 0;
    while (i < command.size() && isArgumentSeparator(command.at(i)))
        ++i;
    QString argument;
    bool quoted = false;
    for (; i < command.size(); ++i) {
        const QChar c = command.at(i);
        if (quoted) {
            if (c == QLatin1Char('"'))
                quoted = false;
            else if (c == QLatin1Char('\\') && i + 1 < command.size()
                     && escapedInQuotes(command.at(i + 1)))
                argument += command.at(++i);
            else
                argument += c;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (isArgumentSeparator(c)) {
            break;
        } else {
            argument += c;
        }
    }
    return argument;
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
QString execValue(const QString &program)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (escapedInQuotes(c))
            quoted += QLatin1Char('\\');
        quoted += c;
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
    }
    quoted += QLatin1Char('"');
    return escapeString(quoted);
}

// Reading undoes the writing in reverse order. Arguments after the first
// (a hand-edited entry may add some) are not part of the program.
QString programOfExec(const QString &execValue)
{
    return expandLiteralPercent(firstArgument(unescapeString(execValue)));
}

bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

} // namespace

bool writeApplication(const QString &filePath, const QString &name, const QString &program,
                      QFileDevice::Permissions permissions, const QString &failurePattern,
                      QString *error)
{
    const QString shownPath = QDir::toNativeSeparators(filePath);
    if (hasControlCharacter(name) || hasControlCharacter(program)) {
        *error = translated("路径含有控制字符，无法写入 %1").arg(shownPath);
        return false;
    }

    const QString content = QLatin1String("[Desktop Entry]\n"
                                          "Type=Application\n"
                                          "Name=")
        + escapeString(name) + QLatin1String("\nExec=") + execValue(program)
        + QLatin1Char('\n');
    const QByteArray bytes = content.toUtf8();

    QSaveFile file(filePath);
    // The permissions go onto the temporary file, so the entry never shows
    // up without them.
    const bool written = file.open(QIODevice::WriteOnly)
        && file.write(bytes) == bytes.size()
        && (!permissions || file.setPermissions(permissions))
        && file.commit();
    if (!written) {
        *error = failurePattern.arg(shownPath, file.errorString());
        return false;
    }
    return true;
}

bool readProgram(const QString &filePath, QString *program)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString text = QString::fromUtf8(file.readAll());
    if (file.error() != QFileDevice::NoError)
        return false;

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
        if (!inEntryGroup)
            continue;
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 0 || line.left(equals).trimmed() != QLatin1String("Exec"))
            continue;
        int start = equals + 1;
        while (start < line.size()
               && (line.at(start) == QLatin1Char(' ') || line.at(start) == QLatin1Char('\t')))
            ++start;
        *program = programOfExec(line.mid(start).toString());
        return true;
    }
    return false;
}

} // namespace DesktopEntry
