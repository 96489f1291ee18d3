#pragma once

#include <QByteArray>
#include <QWidget>

#include <vector>

namespace tovrel {

// A one-column list of byte rows that is never shown. Rows sit end to end in one buffer with a
// 4-byte end offset each, so a file of hundreds of thousands of lines costs little more than its
// own size. It holds less than 4 GiB of row bytes (an update file is far smaller).
class Listbox : public QWidget {
public:
    explicit Listbox(QWidget* parent = nullptr);

    void AddRow(const QByteArray& row);
    void AddRow(const char* data, qsizetype size);
    // The row's bytes; empty for a row outside the list.
    QByteArray List(int row) const;
    int ListCount() const { return static_cast<int>(m_ends.size()); }
    void DeleteAllRows();
    // Room for this many more bytes of rows, so a large load does not regrow the buffer.
    void reserveBytes(qsizetype bytes);

    void setSelected(int row, bool selected);
    int ListIndex() const { return m_selected; }
    void setScrollPosition(int row) { m_scroll = row; }
    int ScrollPosition() const { return m_scroll; }

private:
    QByteArray m_data;
    std::vector<quint32> m_ends;
    int m_selected = -1;
    int m_scroll = 0;
};

} // namespace tovrel
