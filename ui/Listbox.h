#pragma once

#include <QByteArray>
#include <QWidget>

namespace tovrel {

class UpdateFile;

// The one-column list of the update file's rows, never shown: a view of the file the engine
// holds, with the row in flight selected.
class Listbox : public QWidget {
public:
    explicit Listbox(const UpdateFile& file, QWidget* parent = nullptr);

    // The row's bytes; empty for a row outside the list.
    QByteArray List(int row) const;
    int ListCount() const;
    // The file's rows are gone: nothing is selected.
    void DeleteAllRows();

    void setSelected(int row, bool selected);
    int ListIndex() const { return m_selected; }
    void setScrollPosition(int row) { m_scroll = row; }
    int ScrollPosition() const { return m_scroll; }

private:
    const UpdateFile& m_file;
    int m_selected = -1;
    int m_scroll = 0;
};

} // namespace tovrel
