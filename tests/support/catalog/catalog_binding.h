#pragma once
// A catalog binding as the picker hands it over: the controller kind and
// numbers, product 7, the full range of the resolution, update on LSB, any
// channel, select and end always sent.

#include <QJsonObject>
#include <QJsonValue>

inline QJsonObject catalogBinding(const char* type, int msb, int lsb, int resolution)
{
    QJsonObject o;
    o.insert("type", type);
    o.insert("msb", msb);
    o.insert("lsb", lsb);
    o.insert("product_id", 7);
    o.insert("tolvane_resolution", resolution);
    o.insert("tolvane_min", 0);
    o.insert("tolvane_max", resolution == 0 ? 16256 : resolution == 1 ? 127 : 16383);
    o.insert("update_on", "lsb");
    o.insert("channel", QJsonValue::Null);
    o.insert("always_emit_select", 1);
    o.insert("always_emit_both_values", 0);
    o.insert("always_emit_end", 1);
    return o;
}
