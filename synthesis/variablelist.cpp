#include "synthesis/variablelist.h"

bool VariableList::contains(const QString &name) const
{
    for (const VariableDefinition &entry : m_entries)
        if (entry.name == name)
            return true;
    return false;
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
    for (const VariableDefinition &entry : m_entries)
        if (entry.name == name)
            return entry.line;
    return NotDefined;
}

void VariableList::add(const QString &name, int line)
{
    m_entries.append(VariableDefinition{name, line});
}

void VariableList::removeStatement(int line)
{
    for (VariableDefinition &entry : m_entries)
        if (entry.line > line)
            --entry.line;
}

int VariableList::indexDefinedAt(int line) const
{
    for (int i = 0; i < size(); ++i)
        if (m_entries.at(i).line == line)
            return i;
    return -1;
}
