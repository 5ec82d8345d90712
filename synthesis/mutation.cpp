#include "synthesis/mutation.h"

#include "synthesis/mutationsteps.h"
#include "synthesis/statements.h"

#include "crt/random.h"

#include <bit>
#include <cstdint>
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

// The statements of a run in order. Removing one only marks it: a bit per place in words of
// 64, and a count of the statements left in every power-of-two run of words (a Fenwick
// tree, small enough to stay in cache), find the n-th statement in log time, so a long
// program's many removals stay linear overall.
class StatementList {
public:
    explicit StatementList(QStringList texts) : m_texts(std::move(texts)) { rebuild(); }

    int size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    QString &operator[](int index) { return m_texts[place(index)]; }

    void append(const QString &text)
    {
        const qsizetype at = m_texts.size();
        m_texts.append(text);
        if (std::size_t(at / 64) >= m_words.size()) {
            rebuild(); // room for twice the places
            return;
        }
        m_words[std::size_t(at / 64)] |= std::uint64_t(1) << (at % 64);
        ++m_count;
        add(std::size_t(at / 64), 1);
    }

    // The text stays in its place until the run ends; only its mark goes.
    void removeAt(int index)
    {
        const qsizetype at = place(index);
        m_words[std::size_t(at / 64)] &= ~(std::uint64_t(1) << (at % 64));
        --m_count;
        add(std::size_t(at / 64), -1);
    }

    QString join() const
    {
        QString joined;
        for (qsizetype i = 0; i < m_texts.size(); ++i)
            if (m_words[std::size_t(i / 64)] >> (i % 64) & 1)
                joined += m_texts.at(i);
        return joined;
    }

private:
    // Marks every place live except those already removed, with words for twice the places.
    void rebuild()
    {
        const qsizetype n = m_texts.size();
        std::vector<std::uint64_t> words(std::size_t(2 * (n / 64 + 1)), 0);
        for (qsizetype i = 0; i < n; ++i) {
            const bool live = std::size_t(i / 64) >= m_words.size() || (m_words[std::size_t(i / 64)] >> (i % 64) & 1);
            if (live)
                words[std::size_t(i / 64)] |= std::uint64_t(1) << (i % 64);
        }
        m_words = std::move(words);
        // m_tree[i] (1-based) counts the live places of words i - lowbit(i) + 1 .. i.
        m_tree.assign(m_words.size() + 1, 0);
        m_count = 0;
        for (std::size_t i = 1; i < m_tree.size(); ++i) {
            const int live = std::popcount(m_words[i - 1]);
            m_count += live;
            m_tree[i] += live;
            const std::size_t parent = i + (i & (~i + 1));
            if (parent < m_tree.size())
                m_tree[parent] += m_tree[i];
        }
    }

    void add(std::size_t word, int delta)
    {
        for (std::size_t i = word + 1; i < m_tree.size(); i += i & (~i + 1))
            m_tree[i] += delta;
    }

    // The place of the statement with this index among the live ones.
    qsizetype place(int index) const
    {
        std::size_t word = 0;
        int left = index + 1;
        std::size_t step = 1;
        while (step * 2 < m_tree.size())
            step *= 2;
        for (; step; step /= 2) {
            if (word + step < m_tree.size() && m_tree[word + step] < left) {
                word += step;
                left -= m_tree[word];
            }
        }
        // The left-th live place of that word.
        std::uint64_t bits = m_words[word];
        for (; left > 1; --left)
            bits &= bits - 1;
        return qsizetype(word * 64 + std::size_t(std::countr_zero(bits)));
    }

    QStringList m_texts;
    std::vector<std::uint64_t> m_words; // bit i % 64 of word i / 64: place i is live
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
