#pragma once

// A static table of fixed choices: each option has a value, a display label
// and a JSON token. A table lists rows, or is built from labels and tokens
// given in value order (values 0 to N - 1).

#include "pipes/ValueKinds.h"

#include <QStringList>

#include <cstdint>
#include <initializer_list>
#include <vector>

struct OptionRow
{
    int32_t value;
    const char* label; // UTF-8
    const char* token;
};

class OptionTable
{
public:
    static OptionTable fromRows(std::initializer_list<OptionRow> rows);
    static OptionTable indexed(std::initializer_list<const char*> labels,
                               std::initializer_list<const char*> tokens);

    // Null when no option has the value.
    const char* label(int32_t value) const;
    const char* token(int32_t value) const;
    // The value whose token is exactly `token`, or -1.
    int32_t valueOfToken(const QString& token) const;

    // A choice of every option, labels and tokens in table order, with the
    // option at position `current` chosen (-1 for a negative one).
    ComboValue combo(int32_t current) const;

    // Built once with the table: every edit value of a choice copies them.
    const QStringList& labels() const { return m_labels; }
    const QStringList& tokens() const { return m_tokens; }
    int size() const;

private:
    OptionTable() = default;
    const OptionRow* row(int32_t value) const;
    void makeLists();

    std::vector<OptionRow> m_rows;
    QStringList m_labels;
    QStringList m_tokens;
};
