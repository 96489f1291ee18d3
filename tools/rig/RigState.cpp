/*
 * Turns the live window, its timers, its serial line and the rig's desktop into one JSON object,
 * and finds single controls by name. The table built by controlsOf is the base for both:
 * controlByName searches it, and stateOf walks it, handing each entry to controlState. No result
 * is kept between calls, so every call reads the widgets afresh. As with all Qt widget access, the
 * calls belong on the GUI thread.
 */
#include "RigState.h"

#include "RigDesktop.h"
#include "ui/Listbox.h"
#include "ui/Oval.h"
#include "ui/ProgressBar.h"
#include "ui/ServiceCodes.h"
#include "ui/Window1.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace tovrel::rig {

namespace {

// JSON null marks an absent item, which keeps it apart from an item whose path is an empty string.
QJsonValue pathOrNull(const std::optional<FolderItem>& item)
{
    return item ? QJsonValue(item->Path) : QJsonValue(QJsonValue::Null);
}

// Two lowercase digits per byte with no separator, so the bytes 0A FF become "0aff" and an empty
// buffer becomes "". Raw bytes need not be valid text, which a JSON string has to be.
QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

QJsonObject controlState(Window1& window, QWidget* control)
{
    // Controls inside a group box are placed relative to it; report them in content coordinates.
    QWidget* content = window.centralWidget();
    // pos() is relative to the parent, so the mapping starts there: a control at (10, 20) in a box
    // at (100, 50) reports (110, 70). The content widget must be the parent itself or one of its
    // ancestors.
    const QPoint topLeft = control->parentWidget()->mapTo(content, control->pos());
    // isHidden() tells only whether the control itself is hidden, so "visible" can be true while
    // the window is not shown. isEnabled() is also false when a parent is disabled.
    QJsonObject state{
        {QStringLiteral("enabled"), control->isEnabled()},
        {QStringLiteral("visible"), !control->isHidden()},
        {QStringLiteral("text"), captionOf(control)},
        {QStringLiteral("x"), topLeft.x()},
        {QStringLiteral("y"), topLeft.y()},
        {QStringLiteral("width"), control->width()},
        {QStringLiteral("height"), control->height()},
    };
    if (control == window.PUPorts) {
        QJsonArray rows;
        for (int i = 0; i < window.PUPorts->count(); ++i)
            rows.append(window.PUPorts->itemText(i));
        state.insert(QStringLiteral("rows"), rows);
        // The index is -1 while no entry is selected.
        state.insert(QStringLiteral("selected"), window.PUPorts->currentIndex());
    } else if (control == window.ProgressBar1) {
        state.insert(QStringLiteral("value"), window.ProgressBar1->value());
        state.insert(QStringLiteral("maximum"), window.ProgressBar1->maximum());
    } else if (control == window.Oval1) {
        // name() gives "#ff0000" for red; dropping the first character and raising the case leaves
        // "FF0000".
        state.insert(QStringLiteral("fill"), window.Oval1->FillColor().name(QColor::HexRgb).mid(1).toUpper());
    } else if (control == window.Listbox1) {
        // A count here, whereas "rows" of PUPorts is an array of texts.
        state.insert(QStringLiteral("rows"), window.Listbox1->ListCount());
    }
    return state;
}

QJsonObject timerState(const TimerState& timer)
{
    return {
        {QStringLiteral("enabled"), timer.enabled},
        {QStringLiteral("period"), timer.periodMs},
        {QStringLiteral("mode"), timer.mode},
    };
}

} // namespace

// The pointers stay owned by the window. Names must be unique, since stateOf uses them as JSON
// keys and a repeated key would replace the earlier entry.
std::vector<std::pair<QString, QWidget*>> controlsOf(Window1& w)
{
    return {
        {QStringLiteral("GBComms"), w.GBComms},
        {QStringLiteral("PUPorts"), w.PUPorts},
        {QStringLiteral("btnConnect"), w.btnConnect},
        {QStringLiteral("Oval1"), w.Oval1},
        {QStringLiteral("GBOps"), w.GBOps},
        {QStringLiteral("btnUpdate"), w.btnUpdate},
        {QStringLiteral("cmdBrowse"), w.cmdBrowse},
        {QStringLiteral("lblInfo"), w.lblInfo},
        {QStringLiteral("ProgressBar1"), w.ProgressBar1},
        {QStringLiteral("lblFileName"), w.lblFileName},
        {QStringLiteral("lblData"), w.lblData},
        {QStringLiteral("Listbox1"), w.Listbox1},
        {QStringLiteral("btnClose"), w.btnClose},
    };
}

// The match is exact, including case.
QWidget* controlByName(Window1& window, const QString& name)
{
    for (const auto& [controlName, control] : controlsOf(window)) {
        if (controlName == name)
            return control;
    }
    return nullptr;
}

// Each cast gives null for a control of another kind, so the first that fits decides. Labels give
// text(), which for an ElidingLabel is the whole text even while a shortened form is painted.
QString captionOf(QWidget* control)
{
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(control))
        return group->title();
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text();
    if (auto* combo = qobject_cast<QComboBox*>(control))
        return combo->currentText();
    return QString();
}

QJsonObject stateOf(Window1& w, const RigDesktop& desktop)
{
    QJsonObject controls;
    // The result is flat: a group box and the controls inside it are entries side by side.
    for (const auto& [name, control] : controlsOf(w))
        controls.insert(name, controlState(w, control));

    const QJsonObject properties{
        {QStringLiteral("inbuff"), hex(w.inbuff())},
        {QStringLiteral("OutString"), hex(w.OutString())},
        {QStringLiteral("UpdateFileName"), pathOrNull(w.UpdateFileName)},
        {QStringLiteral("UpdateFileRowCount"), static_cast<int>(w.UpdateFileRowCount())},
        {QStringLiteral("SendFileRow"), static_cast<int>(w.SendFileRow())},
        {QStringLiteral("FLASHUPDATE"), w.FLASHUPDATE()},
        {QStringLiteral("inpkt"), hex(w.inpkt())},
        {QStringLiteral("inData"), hex(w.inData())},
        {QStringLiteral("READINGDATA"), w.READINGDATA()},
    };

    const QJsonObject timers{
        {QStringLiteral("TimerSendFile"), timerState(w.TimerSendFile())},
        {QStringLiteral("TimerSendLine"), timerState(w.TimerSendLine())},
        {QStringLiteral("TimerReadDravinePacket"), timerState(w.TimerReadDravinePacket())},
    };

    // Serial1 must be set, whether or not its port is open.
    const Serial& serial = *w.Serial1;
    // The line in the serial service's codes, as the window's design names it.
    const ServiceCodes codes = codesForLine(serial.line);
    // "queued" travels as a double, exact for whole numbers up to 2^53. A default QJsonValue is
    // null, so "port" is null when no port is set.
    const QJsonObject serialState{
        {QStringLiteral("open"), serial.IsOpen()},
        {QStringLiteral("queued"), static_cast<double>(serial.BytesToWrite())},
        {QStringLiteral("port"), serial.serialPort() ? QJsonValue(serial.serialPort()->Name) : QJsonValue()},
        {QStringLiteral("baud"), codes.Baud},
        {QStringLiteral("bits"), codes.Bits},
        {QStringLiteral("parity"), codes.Parity},
        {QStringLiteral("stop"), codes.Stop},
    };

    const QJsonObject window{
        {QStringLiteral("title"), w.windowTitle()},
        {QStringLiteral("x"), w.Left()},
        {QStringLiteral("y"), w.Top()},
        {QStringLiteral("width"), w.Width()},
        {QStringLiteral("height"), w.Height()},
        {QStringLiteral("visible"), w.isVisible()},
    };

    const QScreen* primary = QGuiApplication::primaryScreen();
    // Without a primary screen the empty rectangle reports 0 for both sizes.
    const QRect available = primary ? primary->availableGeometry() : QRect();
    const QJsonObject screen{
        {QStringLiteral("available_width"), available.width()},
        {QStringLiteral("available_height"), available.height()},
    };

    // The focus is looked up across the whole application, so it may lie in a dialog, and it is
    // null when no widget has it.
    const QWidget* focus = QApplication::focusWidget();

    return {
        {QStringLiteral("controls"), controls},
        {QStringLiteral("properties"), properties},
        {QStringLiteral("timers"), timers},
        {QStringLiteral("serial"), serialState},
        {QStringLiteral("window"), window},
        {QStringLiteral("screen"), screen},
        {QStringLiteral("focus"), focus ? QJsonValue(focus->objectName()) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("messages"), QJsonArray::fromStringList(desktop.messages())},
        {QStringLiteral("questions"), QJsonArray::fromStringList(desktop.questions())},
    };
}

} // namespace tovrel::rig
