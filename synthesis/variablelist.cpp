/*
 * Keeps the entries in the order they were added, with two indexes that add keeps in step: a hash
 * from each name to its first entry, and a line-sorted list from each defining line to its first
 * entry. Look-ups use the hash or a binary search; removeStatement renumbers lines in the entries
 * and in the line list.
 */
#include "synthesis/variablelist.h"

#include <algorithm>

bool VariableList::contains(const QString &name) const
{
    return m_firstIndexByName.contains(name);
}

QString VariableList::nextFreeName() const
{
    for (const char *name : {"R", "G", "B"})
        if (!contains(QString::fromLatin1(name)))
            return QString::fromLatin1(name);
    // Ends: the list is finite, so some number is free.
    for (int i = 1;; ++i) {
        const QString name = QStringLiteral("v%1").arg(i);
        if (!contains(name))
            return name;
    }
}

// Counts every entry, so a name added twice counts twice.
int VariableList::countDefinedBefore(int line) const
{
    int count = 0;
    for (const VariableDefinition &entry : m_entries)
        if (entry.line < line)
            ++count;
    return count;
}

int VariableList::definitionLine(const QString &name) const
{
    const int index = m_firstIndexByName.value(name, -1);
    // An unlisted name yields NotDefined, so definitionLine(name) < line is false for any line up
    // to 32767.
    return index < 0 ? NotDefined : m_entries.at(index).line;
}

qsizetype VariableList::lowerBound(int line) const
{
    // Binary search, valid because add inserts each new line at its lower bound and so keeps
    // m_firstIndexByLine ascending.
    return std::lower_bound(m_firstIndexByLine.cbegin(), m_firstIndexByLine.cend(), line,
                            [](const LineEntry &entry, int value) { return entry.line < value; })
        - m_firstIndexByLine.cbegin();
}

void VariableList::add(const QString &name, int line)
{
    const int index = size();
    m_entries.append(VariableDefinition{name, line});
    // The first entry of a name, or of a line, is the one the look-ups report.
    if (!m_firstIndexByName.contains(name))
        m_firstIndexByName.insert(name, index);
    const qsizetype position = lowerBound(line);
    // A second name on a line already listed leaves the earlier index in place.
    if (position == m_firstIndexByLine.size() || m_firstIndexByLine.at(position).line != line)
        m_firstIndexByLine.insert(position, LineEntry{line, index});
}

void VariableList::removeStatement(int line)
{
    for (VariableDefinition &entry : m_entries)
        if (entry.line > line)
            --entry.line;
    // Every line above `line` moves down by one; an entry already at `line` keeps its
    // place when it comes first in the list.
    qsizetype position = lowerBound(line);
    if (position < m_firstIndexByLine.size() && m_firstIndexByLine.at(position).line == line) {
        if (position + 1 < m_firstIndexByLine.size() && m_firstIndexByLine.at(position + 1).line == line + 1) {
            LineEntry &stays = m_firstIndexByLine[position];
            stays.index = qMin(stays.index, m_firstIndexByLine.at(position + 1).index);
            m_firstIndexByLine.removeAt(position + 1);
        }
        ++position;
    }
    for (qsizetype i = position; i < m_firstIndexByLine.size(); ++i)
        --m_firstIndexByLine[i].line;
}

int VariableList::indexDefinedAt(int line) const
{
    const qsizetype position = lowerBound(line);
    if (position < m_firstIndexByLine.size() && m_firstIndexByLine.at(position).line == line)
        return m_firstIndexByLine.at(position).index;
    return -1;
}
