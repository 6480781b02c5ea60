#include "OptionTable.h"

#include <cstring>

OptionTable OptionTable::fromRows(std::initializer_list<OptionRow> rows)
{
    OptionTable table;
    table.m_rows = rows;
    return table;
}

OptionTable OptionTable::indexed(std::initializer_list<const char*> labels, std::initializer_list<const char*> tokens)
{
    OptionTable table;
    table.m_labels = labels;
    table.m_tokens = tokens;
    return table;
}

const char* OptionTable::label(int32_t value) const
{
    if (!m_labels.empty())
        return value >= 0 && size_t(value) < m_labels.size() ? m_labels[size_t(value)] : nullptr;
    for (const OptionRow& row : m_rows)
        if (row.value == value)
            return row.label;
    return nullptr;
}

const char* OptionTable::token(int32_t value) const
{
    if (!m_tokens.empty())
        return value >= 0 && size_t(value) < m_tokens.size() ? m_tokens[size_t(value)] : nullptr;
    for (const OptionRow& row : m_rows)
        if (row.value == value)
            return row.token;
    return nullptr;
}

int32_t OptionTable::valueOfToken(const QString& token) const
{
    const QByteArray utf8 = token.toUtf8();
    if (!m_tokens.empty()) {
        for (size_t i = 0; i < m_tokens.size(); ++i)
            if (std::strcmp(m_tokens[i], utf8.constData()) == 0)
                return int32_t(i);
        return -1;
    }
    for (const OptionRow& row : m_rows)
        if (std::strcmp(row.token, utf8.constData()) == 0)
            return row.value;
    return -1;
}

QStringList OptionTable::labels() const
{
    QStringList list;
    if (!m_labels.empty()) {
        for (const char* text : m_labels)
            list << QString::fromUtf8(text);
    } else {
        for (const OptionRow& row : m_rows)
            list << QString::fromUtf8(row.label);
    }
    return list;
}

QStringList OptionTable::tokens() const
{
    QStringList list;
    if (!m_tokens.empty()) {
        for (const char* text : m_tokens)
            list << QString::fromUtf8(text);
    } else {
        for (const OptionRow& row : m_rows)
            list << QString::fromUtf8(row.token);
    }
    return list;
}

int OptionTable::size() const
{
    return int(m_labels.empty() ? m_rows.size() : m_labels.size());
}
