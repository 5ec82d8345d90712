#include "synthesis/mutation.h"

#include "synthesis/mutationsteps.h"
#include "synthesis/statements.h"

#include "crt/random.h"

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

// One mutation run: the program cut into statements and the variables they define.
class Mutation {
public:
    Mutation(const TextureProgram &source, int baseCount, bool timeWanted)
        : m_statements(cutStatements(source)),
          m_variables(listVariables(m_statements)),
          m_baseCount(baseCount),
          m_timeWanted(timeWanted)
    {
    }

    int count() const { return int(m_statements.size()); }
    int variableCount() const { return m_variables.size(); }
    TextureProgram result() const { return m_statements.join(QString()); }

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
    bool allOutputsListed() const
    {
        return m_variables.contains(QStringLiteral("R"))
            && m_variables.contains(QStringLiteral("G"))
            && m_variables.contains(QStringLiteral("B"));
    }

    QStringList m_statements;
    VariableList m_variables;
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
