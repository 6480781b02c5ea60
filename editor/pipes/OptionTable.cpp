/*
 * Builds tables of fixed choices and answers lookups by a linear search in which the first match
 * wins. Both builders fill m_rows first and then call makeLists, so a label or token sits at the
 * same position in its list as its row does in the table.
 */
#include "pipes/OptionTable.h"

#include "pipe_library/midi_assert.h"

#include <cstring>

OptionTable OptionTable::fromRows(std::initializer_list<OptionRow> rows)
{
    OptionTable table;
    table.m_rows = rows;
    table.makeLists();
    return table;
}

OptionTable OptionTable::indexed(std::initializer_list<const char*> labels,
                                 std::initializer_list<const char*> tokens)
{
    // The loop below counts labels only, so a shorter token list would be read past its end.
    MIDILIB_ASSERT("OptionTable", labels.size() == tokens.size());
    OptionTable table;
    int32_t value = 0;
    auto token = tokens.begin();
    for (const char* label : labels)
        table.m_rows.push_back({value++, label, *token++});
    table.makeLists();
    return table;
}

const OptionRow* OptionTable::row(int32_t value) const
{
    for (const OptionRow& row : m_rows)
        if (row.value == value)
            return &row;
    return nullptr;
}

const char* OptionTable::label(int32_t value) const
{
    const OptionRow* found = row(value);
    return found ? found->label : nullptr;
}

const char* OptionTable::token(int32_t value) const
{
    const OptionRow* found = row(value);
    return found ? found->token : nullptr;
}

int32_t OptionTable::valueOfToken(const QString& token) const
{
    const QByteArray utf8 = token.toUtf8();
    for (const OptionRow& row : m_rows)
        if (std::strcmp(row.token, utf8.constData()) == 0)
            return row.value;
    return -1;
}

// `current` is a position, not an option's value: with rows valued 5 and 9, the second is chosen
// by 1.
ComboValue OptionTable::combo(int32_t current) const
{
    return ComboValue(labels(), current < 0 ? -1 : current, tokens());
}

// Appends to the lists, so a second call would double the entries.
void OptionTable::makeLists()
{
    for (const OptionRow& row : m_rows) {
        m_labels << QString::fromUtf8(row.label);
        m_tokens << QString::fromUtf8(row.token);
    }
}

int OptionTable::size() const { return int(m_rows.size()); }
