#include "synthesis/mutation.h"

#include "synthesis/mutationsteps.h"
#include "synthesis/statements.h"

#include "crt/random.h"

#include <utility>
#include <vector>

namespace {

const QString lineBreak = QStringLiteral("\r\n");

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r')
        || c == QLatin1Char('\n');
}

// Every statement but the first brings its own line break.
QString separatorFor(int line)
{
    return line == 0 ? QString() : lineBreak;
}

// The statements of a run in order. Removing one only marks it: a count of the statements
// left in every power-of-two run of places (a Fenwick tree) finds the n-th in log time, so
// a long program's many removals stay linear overall.
class StatementList {
public:
    explicit StatementList(QStringList texts) : m_texts(std::move(texts)), m_alive(m_texts.size(), 1)
    {
        rebuild();
    }

    int size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    QString &operator[](int index) { return m_texts[place(index)]; }

    void append(const QString &text)
    {
        m_texts.append(text);
        m_alive.push_back(1);
        ++m_count;
        const qsizetype n = m_texts.size();
        if (n >= qsizetype(m_tree.size())) {
            rebuild(); // grows the tree to twice the places
            return;
        }
        add(n - 1, 1);
    }

    void removeAt(int index)
    {
        const qsizetype at = place(index);
        m_alive[std::size_t(at)] = 0;
        m_texts[at].clear();
        --m_count;
        add(at, -1);
    }

    QString join() const
    {
        QString joined;
        for (qsizetype i = 0; i < m_texts.size(); ++i)
            if (m_alive[std::size_t(i)])
                joined += m_texts.at(i);
        return joined;
    }

private:
    // m_tree[i] (1-based) counts the live places i - lowbit(i) + 1 .. i.
    void rebuild()
    {
        const qsizetype n = m_texts.size();
        m_tree.assign(std::size_t(2 * n + 2), 0);
        m_count = 0;
        for (qsizetype i = 0; i < n; ++i)
            m_count += m_alive[std::size_t(i)];
        for (std::size_t i = 1; i < m_tree.size(); ++i) {
            if (i <= std::size_t(n))
                m_tree[i] += m_alive[i - 1];
            const std::size_t parent = i + (i & (~i + 1));
            if (parent < m_tree.size())
                m_tree[parent] += m_tree[i];
        }
    }

    void add(qsizetype at, int delta)
    {
        for (std::size_t i = std::size_t(at) + 1; i < m_tree.size(); i += i & (~i + 1))
            m_tree[i] += delta;
    }

    // The place of the statement with this index among the live ones.
    qsizetype place(int index) const
    {
        std::size_t position = 0;
        int left = index + 1;
        std::size_t step = 1;
        while (step * 2 < m_tree.size())
            step *= 2;
        for (; step; step /= 2) {
            if (position + step < m_tree.size() && m_tree[position + step] < left) {
                position += step;
                left -= m_tree[position];
            }
        }
        return qsizetype(position);
    }

    QStringList m_texts;
    std::vector<char> m_alive;
    std::vector<int> m_tree;
    int m_count = 0;
};

// One mutation run: the program cut into statements and the variables they define.
class Mutation {
public:
    Mutation(const TextureProgram &source, int baseCount, bool timeWanted)
        : Mutation(cutStatements(source), baseCount, timeWanted)
    {
    }

    int count() const { return int(m_statements.size()); }
    int variableCount() const { return m_variables.size(); }
    TextureProgram result() const { return m_statements.join(); }

    // Removes one statement that first defines no variable.
    void deleteStatement()
    {
        // A negative base count protects nothing.
        const int base = qMax(m_baseCount, 0);
        if (count() <= base) {
            // Nothing at or after the base count: the draw is still made, nothing is removed.
            crt::rand();
            return;
        }
        int line = base + crt::rand() % (count() - base);
        // Every statement first defines a variable (entries name distinct statements):
        // none may go.
        if (variableCount() >= count())
            return;
        while (m_variables.indexDefinedAt(line) >= 0)
            line = (line + 1) % count();
        m_statements.removeAt(line);
        m_variables.removeStatement(line);
    }

    // Rewrites one statement in place.
    void modifyStatement()
    {
        if (count() == 0)
            return; // nothing to rewrite
        int line = crt::rand() % count();

        QString variable;
        const int defined = m_variables.indexDefinedAt(line);
        if (defined >= 0)
            variable = m_variables.at(defined).name;
        else if (!allOutputsListed())
            variable = m_variables.nextFreeName();
        else
            variable = m_variables.at(crt::rand() % variableCount()).name;

        const int before = m_variables.countDefinedBefore(line);
        int mode = 0;
        if (before == 2)
            mode = crt::rand() % 3;
        else if (before > 2)
            mode = crt::rand() % 2 + 1;

        const bool listed = m_variables.contains(variable);
        const int firstDefinition = m_variables.definitionLine(variable);
        if (listed && firstDefinition > line) {
            // The statement becomes a fresh definition of the variable, and its first
            // definition further down is rewritten to combine what stands before it.
            m_statements[line] = separatorFor(line)
                + generateStatement(0, variable, m_variables, line, m_timeWanted);
            line = firstDefinition;
            mode = 2;
        }
        m_statements[line] = separatorFor(line)
            + generateStatement(mode, variable, m_variables, line, m_timeWanted);
        if (!listed)
            m_variables.add(variable, line);
    }

    // Appends one statement at the end.
    void addStatement()
    {
        const int line = count();
        const QString separator = m_statements.isEmpty() ? QString() : lineBreak;
        if (variableCount() < 3) {
            const QString variable = m_variables.nextFreeName();
            m_statements.append(separator
                                + generateStatement(0, variable, m_variables, line, m_timeWanted));
            m_variables.add(variable, line);
            return;
        }
        const int mode = crt::rand() % 2 + 1;
        // Works on one of the first base-count variables; a base count outside
        // 1..variables leaves every listed variable to choose from.
        const int range =
            (m_baseCount < 1 || m_baseCount > variableCount()) ? variableCount() : m_baseCount;
        const QString variable = m_variables.at(crt::rand() % range).name;
        m_statements.append(separator
                            + generateStatement(mode, variable, m_variables, line, m_timeWanted));
    }

private:
    Mutation(QStringList statements, int baseCount, bool timeWanted)
        : m_variables(listVariables(statements)),
          m_statements(std::move(statements)),
          m_baseCount(baseCount),
          m_timeWanted(timeWanted)
    {
    }

    bool allOutputsListed() const
    {
        return m_variables.contains(QStringLiteral("R"))
            && m_variables.contains(QStringLiteral("G"))
            && m_variables.contains(QStringLiteral("B"));
    }

    VariableList m_variables;
    StatementList m_statements;
    int m_baseCount;
    bool m_timeWanted;
};

} // namespace

QStringList cutStatements(const QString &program)
{
    QStringList statements = program.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString &statement : statements)
        statement += QLatin1Char(';');
    return statements;
}

VariableList listVariables(const QStringList &statements)
{
    VariableList variables;
    for (int i = 0; i < statements.size(); ++i) {
        const QString &text = statements.at(i);
        const int length = int(text.size());
        int position = 0;
        while (position < length && isBlank(text.at(position)))
            ++position;
        if (position == length || !text.at(position).isLetter())
            continue;
        const int start = position++;
        while (position < length && text.at(position).isLetterOrNumber())
            ++position;
        const QString name = text.mid(start, position - start);
        while (position < length && isBlank(text.at(position)))
            ++position;
        if (position < length && text.at(position) == QLatin1Char('=') && !variables.contains(name))
            variables.add(name, i);
    }
    return variables;
}

int mutationStepCount(int steps, int count, int minCount, int maxCount)
{
    if (steps < 1)
        steps = crt::rand() % 5 + 1;
    if (steps > maxCount)
        steps = maxCount;
    else if (count < minCount && steps < minCount - count)
        steps = minCount - count;
    else if (count > maxCount && steps < count - maxCount)
        steps = count - maxCount;
    return steps;
}

MutationStep chooseMutationStep(int q, int count, int variables, int minCount, int maxCount,
                                bool timeWanted)
{
    if (q < 25) {
        if (count < minCount)
            return MutationStep::Add;
        if (timeWanted && (variables < 3 || count < maxCount))
            return MutationStep::Add;
        if (timeWanted || count == minCount)
            return MutationStep::Modify;
        return MutationStep::Delete;
    }
    if (q < 76) {
        if (variables < 3 || count < minCount)
            return MutationStep::Add;
        if (count > maxCount && !timeWanted)
            return MutationStep::Delete;
        if (count > variables && count > 3)
            return MutationStep::Modify;
        return timeWanted ? MutationStep::Add : MutationStep::Modify;
    }
    if (count < maxCount)
        return MutationStep::Add;
    if (count == maxCount || variables < 3 || count <= variables)
        return MutationStep::Modify;
    return MutationStep::Delete;
}

TextureProgram randomBaseProgram(int n)
{
    TextureProgram program;
    for (int i = 0; i < n; ++i) {
        const int r = crt::rand();
        if (i > 0)
            program += lineBreak;
        QString name;
        switch (i) {
        case 0: name = QStringLiteral("R"); break;
        case 1: name = QStringLiteral("G"); break;
        case 2: name = QStringLiteral("B"); break;
        default: name = QStringLiteral("v%1").arg(i - 2); break;
        }
        program += initialStatement(r % 15, name);
    }
    return program;
}

TextureProgram mutateProgram(const TextureProgram &source, int baseCount, int steps, int minCount,
                             int maxCount, bool timeWanted)
{
    Mutation mutation(source, baseCount, timeWanted);
    const int stepCount = mutationStepCount(steps, mutation.count(), minCount, maxCount);
    for (int step = 0; step < stepCount; ++step) {
        const int q = crt::rand() % 100;
        switch (chooseMutationStep(q, mutation.count(), mutation.variableCount(), minCount,
                                   maxCount, timeWanted)) {
        case MutationStep::Add: mutation.addStatement(); break;
        case MutationStep::Modify: mutation.modifyStatement(); break;
        case MutationStep::Delete: mutation.deleteStatement(); break;
        }
    }
    return mutation.result();
}

bool usesTime(const TextureProgram &program)
{
    return program.contains(QLatin1Char('T'));
}
