#include "app/DisplayCheck.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
#include <dlfcn.h>
#endif

namespace tovrel {

namespace {

// The value of a Qt option given as "-name value", "--name value" or "-name=value"; the last wins.
std::optional<QString> optionValue(const QStringList& arguments, const QString& name)
{
    std::optional<QString> value;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        for (const QString& dash : {QStringLiteral("-"), QStringLiteral("--")}) {
            if (argument == dash + name && i + 1 < arguments.size())
                value = arguments[i + 1];
            else if (argument.startsWith(dash + name + QLatin1Char('=')))
                value = argument.mid(dash.size() + name.size() + 1);
        }
    }
    return value;
}

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
// Whether an X server takes a connection on `display`, asked through libxcb, as Qt's xcb
// platform will ask; nothing when libxcb is not there to ask (Qt then says it itself).
std::optional<bool> xDisplayOpens(const QString& display)
{
    void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb)
        return std::nullopt;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    std::optional<bool> opens;
    if (connect && hasError && disconnect) {
        const QByteArray name = display.toLocal8Bit();
        void* connection = connect(name.constData(), nullptr);
        opens = connection && hasError(connection) == 0;
        if (connection)
            disconnect(connection);
    }
    ::dlclose(xcb);
    return opens;
}
#endif

// A Wayland compositor's socket: WAYLAND_DISPLAY (default wayland-0) in XDG_RUNTIME_DIR, or
// an absolute path.
bool waylandSocketExists(const std::function<QString(const char*)>& variable)
{
    QString name = variable("WAYLAND_DISPLAY");
    if (name.isEmpty())
        name = QStringLiteral("wayland-0");
    const QString runtime = variable("XDG_RUNTIME_DIR");
    const QString path = QDir::isAbsolutePath(name) ? name : runtime.isEmpty() ? QString() : runtime + '/' + name;
    return !path.isEmpty() && QFileInfo(path).exists() && !QFileInfo(path).isDir();
}

} // namespace

QString displayProblem(const QStringList& arguments, const std::function<QString(const char*)>& variable)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    QString platforms = optionValue(arguments, QStringLiteral("platform")).value_or(variable("QT_QPA_PLATFORM"));
    // Qt's own choice when none is named: Wayland first in a Wayland session, else X.
    if (platforms.isEmpty())
        platforms = variable("XDG_SESSION_TYPE") == QLatin1String("wayland") ? QStringLiteral("wayland;xcb")
                                                                              : QStringLiteral("xcb");
    const QString xDisplay = optionValue(arguments, QStringLiteral("display")).value_or(variable("DISPLAY"));
    QString problem;
    // Qt tries each platform named, in turn: one that can start is enough.
    for (QString platform : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        platform = platform.section(QLatin1Char(':'), 0, 0).trimmed();
        if (platform.startsWith(QLatin1String("wayland"))) {
            if (waylandSocketExists(variable))
                return QString();
            if (problem.isEmpty() && !variable("WAYLAND_DISPLAY").isEmpty())
                problem = QStringLiteral("the Wayland display %1 is not there").arg(variable("WAYLAND_DISPLAY"));
        } else if (platform == QLatin1String("xcb")) {
            if (xDisplay.isEmpty()) {
                if (problem.isEmpty())
                    problem = QStringLiteral("no display (DISPLAY is not set)");
                continue;
            }
            const std::optional<bool> opens = xDisplayOpens(xDisplay);
            if (!opens || *opens)
                return QString();
            problem = QStringLiteral("the display %1 does not open").arg(xDisplay);
        } else {
            // offscreen, minimal, eglfs, linuxfb, vnc...: no desktop display to ask for.
            return QString();
        }
    }
    if (problem.isEmpty())
        problem = QStringLiteral("no display");
    return QStringLiteral("cannot show the window: %1. The commands need none: see 'tovrel-utility --help'.")
        .arg(problem);
#else
    Q_UNUSED(arguments);
    Q_UNUSED(variable);
    return QString();
#endif
}

QString displayProblem(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return displayProblem(arguments, [](const char* name) { return qEnvironmentVariable(name); });
}

} // namespace tovrel
