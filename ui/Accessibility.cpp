// What a screen reader says for each control of the window.
#include "ui/Listbox.h"
#include "ui/Oval.h"
#include "ui/ProgressBar.h"
#include "ui/Window1.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

namespace tovrel {

namespace {

const char* const kNamedByRole = "tovrelNamedByRole";

// A status label is named by its role; what it says now is its value and description, so the
// reader speaks both ("Status: Tovrel update complete!").
class RoleLabel : public QAccessibleWidget {
public:
    explicit RoleLabel(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override
    {
        const auto* label = static_cast<const QLabel*>(widget());
        switch (t) {
        case QAccessible::Name:
            return label->accessibleName();
        case QAccessible::Value:
        case QAccessible::Description:
            return label->text();
        default:
            return QAccessibleWidget::text(t);
        }
    }
};

// The light's description is the colour it has now; the window tells of changes at its own pace.
class Light : public QAccessibleWidget {
public:
    explicit Light(Oval* oval) : QAccessibleWidget(oval, QAccessible::Indicator) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Description)
            return Oval::colourName(static_cast<const Oval*>(widget())->FillColor());
        return QAccessibleWidget::text(t);
    }
};

// The bar reads as the line it has reached, "line 12 of 340", and gives its value as numbers.
class LineProgress : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit LineProgress(ProgressBar* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return bar()->lineText();
        return QAccessibleWidget::text(t);
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override { return bar()->value(); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return bar()->maximum(); }
    QVariant minimumValue() const override { return bar()->minimum(); }
    QVariant minimumStepSize() const override { return 1; }

private:
    const ProgressBar* bar() const { return static_cast<const ProgressBar*>(widget()); }
};

QAccessibleInterface* windowControls(const QString& className, QObject* object)
{
    if (className == QLatin1String("QLabel") && object && object->property(kNamedByRole).toBool())
        return new RoleLabel(static_cast<QLabel*>(object));
    if (auto* oval = dynamic_cast<Oval*>(object))
        return new Light(oval);
    if (auto* bar = dynamic_cast<ProgressBar*>(object))
        return new LineProgress(bar);
    return nullptr;
}

void nameByRole(QLabel* label, const QString& role)
{
    label->setProperty(kNamedByRole, true);
    label->setAccessibleName(role);
}

} // namespace

void Window1::InstallAccessibility()
{
    // Before any control exists: an interface, once made for a control, is kept.
    static const bool installed = [] {
        QAccessible::installFactory(windowControls);
        return true;
    }();
    Q_UNUSED(installed);
}

void Window1::NameControls()
{
    GBComms->setAccessibleName(QStringLiteral("Comms"));
    // Linux readers take a combo box's name from its text ("SELECT PORT" or the port) and
    // speak the description after it; other platforms speak the name.
    PUPorts->setAccessibleName(QStringLiteral("Serial port"));
    PUPorts->setAccessibleDescription(QStringLiteral("Serial port of the device"));
    btnConnect->setAccessibleName(QStringLiteral("Connect"));
    btnConnect->setAccessibleDescription(QStringLiteral("Opens the serial port chosen above"));
    // Its colour is its description (Light above).
    Oval1->setAccessibleName(QStringLiteral("Device activity light, changes colour whenever the device sends data"));
    GBOps->setAccessibleName(QStringLiteral("Update"));
    btnUpdate->setAccessibleName(QStringLiteral("Update"));
    btnUpdate->setAccessibleDescription(QStringLiteral("Sends the chosen update file to the device"));
    cmdBrowse->setAccessibleName(QStringLiteral("Browse"));
    cmdBrowse->setAccessibleDescription(QStringLiteral("Chooses the update file"));
    nameByRole(lblInfo, QStringLiteral("Status"));
    ProgressBar1->setAccessibleName(QStringLiteral("Update progress"));
    nameByRole(lblFileName, QStringLiteral("Update file"));
    nameByRole(lblData, QStringLiteral("Device data"));
    Listbox1->setAccessibleName(QStringLiteral("Lines of the update file"));
    btnClose->setAccessibleName(QStringLiteral("Close"));
}

} // namespace tovrel
