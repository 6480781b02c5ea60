#pragma once

// What the tests of the time-based type models add to ModelTestSupport.h: a
// model made through the factory, its rows by ParamIndex, real-valued edits
// and what the codec reads back.

#include "ModelTestSupport.h"

#include <optional>
#include <vector>

namespace timetest {

using modeltest::applied;
using modeltest::choice;
using modeltest::FakeOwner;
using modeltest::integer;
using modeltest::Pairs;
using modeltest::pipeOfType;
using modeltest::yes;

// The type codes these tests cover.
inline const unsigned TIME_MODEL_CODES[] = {13, 14, 15, 22, 23, 29, 30, 31, 32, 33};

// One expected row: ParamIndex, name, JSON key, flag bits.
struct Row
{
    ParamIndex index;
    const char* name;
    const char* key;
    int flags = 0;
};

// A model of the pipe's type with an owner for the lifetime of the fixture.
class TimeModelTest : public ::testing::Test
{
protected:
    QSharedPointer<BasePipe> modelOf(const pipe_t& pipe) { return createModelPipe(pipe, &m_owner); }

    // The row of `model` with that ParamIndex; fails the test when absent.
    static const IParam& row(const QSharedPointer<BasePipe>& model, ParamIndex index)
    {
        for (const IParam* param : model->getParams())
            if (param->getParamIndex() == index)
                return *param;
        ADD_FAILURE() << "no parameter " << index;
        return *model->getParams().front();
    }

    // Bypass first, then exactly `rows` in order, each with index == ParamIndex.
    static void expectRows(const QSharedPointer<BasePipe>& model, const pipe_t& pipe,
                           const std::vector<Row>& rows)
    {
        const std::vector<IParam*> params = model->getParams();
        ASSERT_EQ(params.size(), rows.size() + 1);
        EXPECT_EQ(params[0]->getName(pipe), QStringLiteral("Bypass"));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].name);
            const IParam& param = *params[i + 1];
            EXPECT_EQ(param.getParamIndex(), rows[i].index);
            EXPECT_EQ(param.getIndex(), rows[i].index);
            EXPECT_EQ(param.getName(pipe), QString::fromUtf8(rows[i].name));
            EXPECT_EQ(param.getJsonKey(pipe), QString::fromUtf8(rows[i].key));
            EXPECT_EQ(param.getFlags(), rows[i].flags);
            EXPECT_TRUE(param.isMappable());
        }
    }

    FakeOwner m_owner;
};

inline QVariant real(double value) { return QVariant::fromValue(RealValue(value, 0, 0, 1, 0)); }

inline RealValue realOf(const QVariant& v) { return v.value<RealValue>(); }
inline IntegerValue integerOf(const QVariant& v) { return v.value<IntegerValue>(); }
inline ComboValue choiceOf(const QVariant& v) { return v.value<ComboValue>(); }

// What the codec reads back for a parameter.
inline unsigned readBack(pipe_t pipe, ParamIndex index)
{
    midilib::processing_context_t ctx{};
    ctx.pipe = &pipe;
    return midilib::getPipeParamByImpl(ctx, *toPipeLibraryParamIndex(index));
}

} // namespace timetest
