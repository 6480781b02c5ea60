/*
 * Lets valijson walk a QJsonValue tree and check it against a schema. An adapter wraps one JSON
 * value and passes type tests and typed reads to PresetJsonValue, while BasicAdapter supplies the
 * rest of the validator's interface. An array or object comes out as a wrapper whose iterators
 * build a new adapter for the child they stand on, so validation goes down level by level through
 * the same interface. A frozen value holds its own QJsonValue and becomes an adapter again when it
 * is compared. The reads leave the JSON unchanged.
 */
#pragma once
// The schema validator's view of the framework's JSON values, as its own Qt
// adapter gives it but for one test: a number is an integer when it is
// whole, at any magnitude (the validator's Qt adapter asks whether it fits in
// an int, so 2^31 and 1e308 fail "type": "integer" although the schema
// admits them).

#include "document/json/PresetJsonText.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <valijson/internal/adapter.hpp>
#include <valijson/internal/basic_adapter.hpp>
#include <valijson/internal/frozen_value.hpp>

#include <cmath>
#include <iterator>
#include <string>
#include <utility>

// The types need each other: the adapter's base takes the containers, and their iterators yield
// adapters. Declaring the names first lets the aliases below stand before any of these types is
// complete.
class PresetJsonAdapter;
template <typename QtIterator, typename Value, typename Item> class PresetJsonIterator;
struct PresetJsonElement;
struct PresetJsonObjectMember;

using PresetJsonMember = std::pair<std::string, PresetJsonAdapter>;
using PresetJsonArrayIterator =
    PresetJsonIterator<QJsonArray::const_iterator, PresetJsonAdapter, PresetJsonElement>;
using PresetJsonMemberIterator =
    PresetJsonIterator<QJsonObject::const_iterator, PresetJsonMember, PresetJsonObjectMember>;

class PresetJsonArray
{
public:
    using const_iterator = PresetJsonArrayIterator;
    using iterator = PresetJsonArrayIterator;

    PresetJsonArray() = default;
    // toArray() gives an empty array for a value of another type, so the type has to be tested
    // first, as getArrayOptional() does.
    explicit PresetJsonArray(const QJsonValue& value) : m_value(value.toArray()) {}
    // Only declared here, as the iterator template has no body yet. Keep this object alive while
    // its iterators are in use: they walk m_value.
    PresetJsonArrayIterator begin() const;
    PresetJsonArrayIterator end() const;
    size_t size() const { return size_t(m_value.size()); }

private:
    QJsonArray m_value;
};

class PresetJsonObject
{
public:
    using const_iterator = PresetJsonMemberIterator;
    using iterator = PresetJsonMemberIterator;

    PresetJsonObject() = default;
    explicit PresetJsonObject(const QJsonValue& value) : m_value(value.toObject()) {}
    PresetJsonMemberIterator begin() const;
    PresetJsonMemberIterator end() const;
    PresetJsonMemberIterator find(const std::string& name) const;
    size_t size() const { return size_t(m_value.size()); }

private:
    QJsonObject m_value;
};

class PresetJsonFrozenValue : public valijson::adapters::FrozenValue
{
public:
    explicit PresetJsonFrozenValue(QJsonValue value) : m_value(std::move(value)) {}
    // A new heap object that the caller owns, as with freeze().
    FrozenValue* clone() const override { return new PresetJsonFrozenValue(m_value); }
    bool equalTo(const valijson::adapters::Adapter& other, bool strict) const override;

private:
    QJsonValue m_value;
};

class PresetJsonValue
{
public:
    // The default is an empty object, not null: isObject() is true and getObjectSize() gives 0,
    // whereas a default QJsonValue would answer isNull().
    PresetJsonValue() : m_value(QJsonObject()) {}
    // Not explicit, because PresetJsonAdapter passes its base a bare QJsonValue, which becomes a
    // PresetJsonValue here.
    PresetJsonValue(QJsonValue value) : m_value(std::move(value)) {}

    valijson::adapters::FrozenValue* freeze() const { return new PresetJsonFrozenValue(m_value); }

    opt::optional<PresetJsonArray> getArrayOptional() const
    {
        // No value means "not an array"; an empty array still comes back as a wrapper of size 0.
        if (m_value.isArray())
            return opt::make_optional(PresetJsonArray(m_value));
        return {};
    }
    bool getArraySize(size_t& result) const
    {
        // As in the other getters with a result parameter, false leaves `result` as it was.
        if (!m_value.isArray())
            return false;
        result = size_t(m_value.toArray().size());
        return true;
    }
    bool getBool(bool& result) const
    {
        // toBool() gives false for other types too, so without this test a string would read as a
        // real false.
        if (!m_value.isBool())
            return false;
        result = m_value.toBool();
        return true;
    }
    bool getDouble(double& result) const
    {
        if (!m_value.isDouble())
            return false;
        result = m_value.toDouble();
        return true;
    }
    // Whole numbers within the 64-bit range.
    bool getInteger(int64_t& result) const
    {
        const double number = m_value.toDouble();
        // The range test has to precede the cast, since converting a double that int64_t cannot
        // hold is undefined. So 1e308 passes isInteger() yet returns false here, while 2147483648
        // is read exactly. A non-number gives 0 above and is refused by its type.
        if (!isWholeJsonNumber(m_value) || std::abs(number) >= 9223372036854775808.0)
            return false;
        result = int64_t(number);
        return true;
    }
    opt::optional<PresetJsonObject> getObjectOptional() const
    {
        if (m_value.isObject())
            return opt::make_optional(PresetJsonObject(m_value));
        return {};
    }
    bool getObjectSize(size_t& result) const
    {
        if (!m_value.isObject())
            return false;
        result = size_t(m_value.toObject().size());
        return true;
    }
    bool getString(std::string& result) const
    {
        if (!m_value.isString())
            return false;
        result = m_value.toString().toStdString();
        return true;
    }
    // Each value keeps its JSON type: "5" answers to isString() and 5 to isNumber(), with no
    // conversion between them.
    static bool hasStrictTypes() { return true; }
    bool isArray() const { return m_value.isArray(); }
    bool isBool() const { return m_value.isBool(); }
    bool isDouble() const { return m_value.isDouble(); }
    // Overlaps with the two number tests: 3 passes isInteger(), isDouble() and isNumber(), 3.5
    // only the last two.
    bool isInteger() const { return isWholeJsonNumber(m_value); }
    bool isNull() const { return m_value.isNull(); }
    bool isNumber() const { return m_value.isDouble(); }
    bool isObject() const { return m_value.isObject(); }
    bool isString() const { return m_value.isString(); }

private:
    QJsonValue m_value;
};

class PresetJsonAdapter
    : public valijson::adapters::BasicAdapter<PresetJsonAdapter, PresetJsonArray, PresetJsonMember,
                                              PresetJsonObject, PresetJsonValue>
{
public:
    PresetJsonAdapter() = default;
    PresetJsonAdapter(const QJsonValue& value) : BasicAdapter(value) {}
};

// An array's or an object's iterator: `Item` makes what it points at.
template <typename QtIterator, typename Value, typename Item> class PresetJsonIterator
{
public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = Value;
    using difference_type = Value;
    using pointer = Value*;
    using reference = Value&;

    PresetJsonIterator(const QtIterator& it) : m_it(it) {}
    // Returned by value, built anew at each call, so there is no stored element to refer to.
    Value operator*() const { return Item()(m_it); }
    // The proxy holds the temporary value, so that the pointer behind `it->` stays valid until the
    // full expression ends.
    valijson::adapters::DerefProxy<Value> operator->() const
    {
        return valijson::adapters::DerefProxy<Value>(**this);
    }
    bool operator==(const PresetJsonIterator& other) const { return m_it == other.m_it; }
    bool operator!=(const PresetJsonIterator& other) const { return m_it != other.m_it; }
    const PresetJsonIterator& operator++()
    {
        ++m_it;
        return *this;
    }
    PresetJsonIterator operator++(int)
    {
        // The copy is taken before the step, since postfix must return the old position.
        PresetJsonIterator before(m_it);
        ++m_it;
        return before;
    }
    const PresetJsonIterator& operator--()
    {
        --m_it;
        return *this;
    }
    // Moves by `n` places, backwards when it is negative. Nothing checks the bounds, so the caller
    // must stay between begin() and end().
    void advance(std::ptrdiff_t n) { m_it += int(n); }

private:
    QtIterator m_it;
};

struct PresetJsonElement
{
    PresetJsonAdapter operator()(const QJsonArray::const_iterator& it) const
    {
        return PresetJsonAdapter(*it);
    }
};
struct PresetJsonObjectMember
{
    PresetJsonMember operator()(const QJsonObject::const_iterator& it) const
    {
        // Keys leave as UTF-8, the encoding PresetJsonObject::find() expects back.
        return PresetJsonMember(it.key().toStdString(), PresetJsonAdapter(it.value()));
    }
};

namespace valijson::adapters {
// Must be declared before any use that would instantiate the trait for this adapter.
template <> struct AdapterTraits<PresetJsonAdapter>
{
    using DocumentType = QJsonValue;
    static std::string adapterName() { return "PresetJsonAdapter"; }
};
} // namespace valijson::adapters

inline bool PresetJsonFrozenValue::equalTo(const valijson::adapters::Adapter& other,
                                           bool strict) const
{
    // Wrapping the stored value puts both sides behind the adapter interface, so BasicAdapter does
    // the comparison and `strict` passes through unchanged.
    return PresetJsonAdapter(m_value).equalTo(other, strict);
}

inline PresetJsonArrayIterator PresetJsonArray::begin() const { return m_value.begin(); }
inline PresetJsonArrayIterator PresetJsonArray::end() const { return m_value.end(); }
inline PresetJsonMemberIterator PresetJsonObject::begin() const { return m_value.begin(); }
inline PresetJsonMemberIterator PresetJsonObject::end() const { return m_value.end(); }
inline PresetJsonMemberIterator PresetJsonObject::find(const std::string& name) const
{
    // A missing name gives an iterator equal to end(), to be tested before it is dereferenced.
    return m_value.find(QString::fromStdString(name));
}
