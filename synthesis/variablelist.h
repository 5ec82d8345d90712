#pragma once
// Which statement of a program first assigns each variable. Built once per mutation
// run in statement order, so the order of the entries is the order of first definition.

#include <QHash>
#include <QList>
#include <QString>

struct VariableDefinition {
    QString name;
    int line = 0; // zero-based index of the statement that first assigns `name`
};

class VariableList {
public:
    // A name that is not listed counts as defined at this line.
    static constexpr int NotDefined = 32767;

    bool contains(const QString &name) const;
    // "R", "G", "B", then "v1", "v2", ...: the first that is not listed.
    QString nextFreeName() const;
    // Entries whose line is below `line`.
    int countDefinedBefore(int line) const;
    // Line of the first entry with this name, NotDefined when there is none.
    int definitionLine(const QString &name) const;
    void add(const QString &name, int line);
    // Statement `line` has been removed: every later line moves up by one.
    void removeStatement(int line);

    // Index of the entry first defined by statement `line`, or -1.
    int indexDefinedAt(int line) const;

    int size() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const VariableDefinition &at(int index) const { return m_entries.at(index); }
    const QList<VariableDefinition> &entries() const { return m_entries; }

private:
    QList<VariableDefinition> m_entries;
    // Look-ups stay cheap for programs of many thousands of statements.
    QHash<QString, int> m_firstIndexByName;
    // The lines that define entries, ascending, each with its first entry's index: a
    // removed statement costs a pass over the variables, not over the statements.
    struct LineEntry {
        int line;
        int index;
    };
    QList<LineEntry> m_firstIndexByLine;
    // Position in m_firstIndexByLine of the first line not below `line`.
    qsizetype lowerBound(int line) const;
};
