#include "ui/Listbox.h"

namespace tovrel {

Listbox::Listbox(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void Listbox::AddRow(const QByteArray& row)
{
    AddRow(row.constData(), row.size());
}

void Listbox::AddRow(const char* data, qsizetype size)
{
    m_data.append(data, size);
    m_ends.push_back(static_cast<quint32>(m_data.size()));
}

QByteArray Listbox::List(int row) const
{
    if (row < 0 || row >= ListCount())
        return {};
    const qsizetype begin = row == 0 ? 0 : m_ends[static_cast<size_t>(row) - 1];
    return m_data.mid(begin, static_cast<qsizetype>(m_ends[static_cast<size_t>(row)]) - begin);
}

void Listbox::DeleteAllRows()
{
    m_data = QByteArray();
    m_ends = {};
    m_selected = -1;
    m_scroll = 0;
}

void Listbox::reserveBytes(qsizetype bytes)
{
    m_data.reserve(m_data.size() + bytes);
}

void Listbox::setSelected(int row, bool selected)
{
    if (row < 0 || row >= ListCount())
        return;
    if (selected)
        m_selected = row;
    else if (m_selected == row)
        m_selected = -1;
}

} // namespace tovrel
