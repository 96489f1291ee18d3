#include "RigCommands.h"

#include "platform/QtSerial.h"

#include "RigDesktop.h"
#include "RigState.h"
#include "ui/Window1.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QTimer>

namespace tovrel::rig {

namespace {

QJsonObject ok()
{
    return {{QStringLiteral("ok"), true}};
}

QJsonObject error(const QString& text)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), text}};
}

std::optional<int> parseInt(const QString& text)
{
    bool valid = false;
    const int value = text.toInt(&valid);
    return valid ? std::optional<int>(value) : std::nullopt;
}

struct KeyDesign {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
};

constexpr KeyDesign kKeys[] = {
    {"Tab", Qt::Key_Tab, Qt::NoModifier, "\t"},
    {"Backtab", Qt::Key_Backtab, Qt::ShiftModifier, ""},
    {"Return", Qt::Key_Return, Qt::NoModifier, "\r"},
    {"Escape", Qt::Key_Escape, Qt::NoModifier, "\x1b"},
};

} // namespace

RigCommands::RigCommands(Window1& window, RigDesktop& desktop, ReplyWriter writeReply)
    : m_window(window), m_desktop(desktop), m_writeReply(std::move(writeReply))
{
}

void RigCommands::enqueue(const QString& line)
{
    m_queue.push_back(line);
    runQueued();
}

void RigCommands::endOfInput()
{
    m_inputEnded = true;
    runQueued();
}

void RigCommands::runQueued()
{
    // Re-entered from nested event loops: the command that is running finishes first.
    if (m_busy)
        return;
    while (!m_queue.empty() && !m_busy && !m_quitting) {
        const QString line = m_queue.front();
        m_queue.pop_front();
        m_busy = true;
        const std::optional<QJsonObject> answer = execute(line);
        if (answer) {
            reply(*answer);
            m_busy = false;
        }
    }
    if (m_queue.empty() && !m_busy && m_inputEnded)
        quit();
}

std::optional<QJsonObject> RigCommands::execute(const QString& line)
{
    const qsizetype space = line.indexOf(QLatin1Char(' '));
    const QString name = space < 0 ? line : line.left(space);
    // A path may hold spaces, even at its ends: `file` takes the rest of the line as it is.
    const QString rawArgument = space < 0 ? QString() : line.mid(space + 1);
    const QString argument = rawArgument.trimmed();

    if (name == QLatin1String("file")) {
        m_desktop.setNextFileAnswer(rawArgument.isEmpty() ? std::nullopt : std::optional<QString>(rawArgument));
        return ok();
    }
    if (name == QLatin1String("answer")) {
        if (argument != QLatin1String("yes") && argument != QLatin1String("no"))
            return error(QStringLiteral("answer takes yes or no"));
        m_desktop.setNextQuestionAnswer(argument == QLatin1String("yes"));
        return ok();
    }
    if (name == QLatin1String("plug") || name == QLatin1String("unplug"))
        return plug(name == QLatin1String("plug"), argument);
    if (name == QLatin1String("click"))
        return click(argument);
    if (name == QLatin1String("pick"))
        return pick(argument);
    if (name == QLatin1String("key"))
        return key(argument);
    if (name == QLatin1String("wait"))
        return wait(argument);
    if (name == QLatin1String("until"))
        return until(rawArgument);

    const bool takesNoArgument = name == QLatin1String("state") || name == QLatin1String("queued") ||
                                 name == QLatin1String("close") || name == QLatin1String("quit");
    if (!takesNoArgument)
        return error(QStringLiteral("unknown command: ") + line);
    if (!argument.isEmpty())
        return error(name + QStringLiteral(" takes no argument"));
    if (name == QLatin1String("state"))
        return stateOf(m_window, m_desktop);
    // serial.queued alone: a few bytes to build, so it can be asked often during a transfer.
    if (name == QLatin1String("queued"))
        return QJsonObject{{QStringLiteral("ok"), true},
                           {QStringLiteral("queued"), static_cast<double>(m_window.Serial1->BytesToWrite())}};
    if (name == QLatin1String("close")) {
        m_window.close();
        return ok();
    }
    reply(ok());
    quit();
    return std::nullopt;
}

QJsonObject RigCommands::click(const QString& name)
{
    auto* button = qobject_cast<QAbstractButton*>(controlByName(m_window, name));
    if (!button)
        return error(QStringLiteral("no button named: ") + name);
    // A disabled button ignores the click, as it ignores a person.
    button->click();
    return ok();
}

QJsonObject RigCommands::plug(bool in, const QString& argument)
{
    // The rig's ports are a list of its own: a device plugged in or out changes that list.
    auto* ports = dynamic_cast<ListedSerialSystem*>(&m_window.System());
    if (!ports)
        return error(QStringLiteral("the rig's ports are the system's"));
    if (!in)
        return ports->remove(argument) ? ok() : error(QStringLiteral("no port named: ") + argument);
    const qsizetype equals = argument.indexOf(QLatin1Char('='));
    if (equals <= 0 || equals == argument.size() - 1)
        return error(QStringLiteral("plug takes NAME=PATH"));
    ports->add(argument.left(equals), argument.mid(equals + 1));
    return ok();
}

QJsonObject RigCommands::pick(const QString& argument)
{
    const std::optional<int> row = parseInt(argument);
    QComboBox* ports = m_window.PUPorts;
    if (!row || *row < 0 || *row >= ports->count())
        return error(QStringLiteral("no row %1 in PUPorts").arg(argument));
    if (ports->isEnabled())
        ports->setCurrentIndex(*row);
    return ok();
}

QJsonObject RigCommands::key(const QString& name)
{
    for (const KeyDesign& design : kKeys) {
        if (name != QLatin1String(design.name))
            continue;
        QWidget* target = QApplication::focusWidget();
        if (!target)
            target = &m_window;
        const QString text = QString::fromLatin1(design.text);
        QKeyEvent press(QEvent::KeyPress, design.key, design.modifiers, text);
        QKeyEvent release(QEvent::KeyRelease, design.key, design.modifiers, text);
        QApplication::sendEvent(target, &press);
        // The press may have moved focus; the release goes where a keyboard would send it.
        QWidget* releaseTarget = QApplication::focusWidget();
        QApplication::sendEvent(releaseTarget ? releaseTarget : &m_window, &release);
        return ok();
    }
    return error(QStringLiteral("unknown key: ") + name);
}

std::optional<QJsonObject> RigCommands::wait(const QString& argument)
{
    const std::optional<int> ms = parseInt(argument);
    if (!ms || *ms < 0)
        return error(QStringLiteral("wait needs milliseconds, not: ") + argument);
    // The event loop runs on meanwhile; later commands stay queued until the reply.
    QTimer::singleShot(*ms, this, [this] {
        reply(ok());
        m_busy = false;
        runQueued();
    });
    return std::nullopt;
}

std::optional<QJsonObject> RigCommands::until(const QString& argument)
{
    const qsizetype space = argument.indexOf(QLatin1Char(' '));
    const QString name = space < 0 ? argument : argument.left(space);
    // The text is the rest of the line as it is, like a path for `file`.
    const QString text = space < 0 ? QString() : argument.mid(space + 1);
    QWidget* control = controlByName(m_window, name);
    if (!control)
        return error(QStringLiteral("no control named: ") + name);
    if (captionOf(control) == text)
        return ok();
    // Looked at each time the event loop is about to wait: right after the handler that set the
    // text, and at the cost of one comparison per turn of the loop, with no timer of its own.
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    m_untilCheck = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this, control, text] {
        if (captionOf(control) != text)
            return;
        disconnect(m_untilCheck);
        reply(ok());
        // Later commands run on the next turn, not inside the dispatcher's own signal.
        QTimer::singleShot(0, this, [this] {
            m_busy = false;
            runQueued();
        });
    });
    return std::nullopt;
}

void RigCommands::reply(const QJsonObject& answer)
{
    QByteArray line = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    line.append('\n');
    // Nobody is listening any more: there is no point in going on.
    if (!m_writeReply(line))
        quit();
}

void RigCommands::quit()
{
    if (m_quitting)
        return;
    m_quitting = true;
    QCoreApplication::exit(0);
}

} // namespace tovrel::rig
