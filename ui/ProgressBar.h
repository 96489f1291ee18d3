#pragma once

#include <QProgressBar>

namespace tovrel {

// The update's progress bar. Its value, as the code and the rig read it, changes at once on every
// line; what is painted follows at most once a frame (showValue), since a fast device accepts
// lines far more often than a screen shows them and each paint costs the transfer time.
class ProgressBar : public QProgressBar {
public:
    explicit ProgressBar(QWidget* parent = nullptr);

    int value() const { return m_value; }
    void setValue(int value);
    // Paints the value if it is not what was painted last: at once (before the bar hides), or at
    // the next paint.
    void showValue(bool now);
    bool valueShown() const { return m_shown == m_value; }
    // What a screen reader hears: "line N of M".
    QString lineText() const;

    // For tests: the value the last paint drew, and how many paints there have been.
    int paintedValue() const { return m_painted; }
    int paintCount() const { return m_paints; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int filledPixels(int value) const;

    int m_value = 0;
    int m_shown = 0;
    int m_painted = 0;
    int m_paints = 0;
};

} // namespace tovrel
