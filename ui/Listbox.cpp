/*
 * Reads rows straight from the update file and keeps only a selection and a scroll position of its
 * own.
 */
#include "ui/Listbox.h"

#include "update/UpdateFile.h"

namespace tovrel {

Listbox::Listbox(const UpdateFile& file, QWidget* parent) : QWidget(parent), m_file(file)
{
    setFocusPolicy(Qt::NoFocus);
}

QByteArray Listbox::List(int row) const
{
    return m_file.row(row);
}

int Listbox::ListCount() const
{
    return m_file.rowCount();
}

void Listbox::DeleteAllRows()
{
    m_selected = -1;
    m_scroll = 0;
}

void Listbox::setSelected(int row, bool selected)
{
    if (row < 0 || row >= ListCount())
        return;
    // Deselecting a row that is not the selected one leaves the selection alone.
    if (selected)
        m_selected = row;
    else if (m_selected == row)
        m_selected = -1;
}

} // namespace tovrel
