// The hand-over on Windows: the command line is the console program tovrel-utility.com, which cmd.exe
// and PowerShell run for "tovrel-utility"; the window is the GUI program tovrel-utility.exe beside it,
// started on its own so that no console window stays open behind it.
#include "app/WindowHandOver.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <windows.h>

#include <cstdio>

namespace tovrel {

namespace {

// As the command line's table has it: the program could not start a part of its own.
constexpr int kInternalError = 1;

} // namespace

int handOverToWindow(char** argv)
{
    wchar_t self[MAX_PATH + 1] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    QString program = QString::fromWCharArray(self, static_cast<int>(length));
    program = program.left(program.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".exe");
    QStringList arguments;
    for (int i = 1; argv[i]; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (QProcess::startDetached(program, arguments))
        return 0;
    std::fprintf(stderr, "tovrel-utility: the window did not start: %s (the subcommands still work; see "
                         "'tovrel-utility --help')\n",
                 program.toLocal8Bit().constData());
    return kInternalError;
}

} // namespace tovrel
