#include "synthesis/variablelist.h"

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
    return index < 0 ? NotDefined : m_entries.at(index).line;
}

void VariableList::add(const QString &name, int line)
{
    const int index = size();
    m_entries.append(VariableDefinition{name, line});
    // The first entry of a name, or of a line, is the one the look-ups report.
    if (!m_firstIndexByName.contains(name))
        m_firstIndexByName.insert(name, index);
    if (line < 0 || line >= IndexedLines) {
        m_lineIndexUsable = false;
        return;
    }
    if (line >= m_firstIndexByLine.size())
        m_firstIndexByLine.resize(line + 1, -1);
    if (m_firstIndexByLine.at(line) < 0)
        m_firstIndexByLine[line] = index;
}

void VariableList::removeStatement(int line)
{
    for (VariableDefinition &entry : m_entries)
        if (entry.line > line)
            --entry.line;
    if (!m_lineIndexUsable || line >= m_firstIndexByLine.size() - 1)
        return; // no indexed line above `line`
    if (line < 0) {
        m_lineIndexUsable = false; // line 0 moved below the index
        return;
    }
    // Every indexed line above `line` moves down by one; an entry already at `line`
    // keeps its place when it comes first in the list.
    const int stays = m_firstIndexByLine.at(line);
    const int arrives = m_firstIndexByLine.at(line + 1);
    m_firstIndexByLine.removeAt(line + 1);
    m_firstIndexByLine[line] = (stays >= 0 && (arrives < 0 || stays < arrives)) ? stays : arrives;
}

int VariableList::indexDefinedAt(int line) const
{
    if (m_lineIndexUsable)
        return line >= 0 && line < m_firstIndexByLine.size() ? m_firstIndexByLine.at(line) : -1;
    for (int i = 0; i < size(); ++i)
        if (m_entries.at(i).line == line)
            return i;
    return -1;
}
