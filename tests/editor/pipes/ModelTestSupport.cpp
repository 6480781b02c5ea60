/*
 * Shared checks for the tests of pipe models. param and handlerOf reach into a model, and the
 * expect functions compare its rows and updates with tables supplied by a test. Updates are
 * checked as data only; applied is the separate step that writes their pairs into a copy of the
 * pipe through the pipe library. Most failures are recorded without stopping, so one run can
 * report several wrong rows.
 */
#include "ModelTestSupport.h"

namespace modeltest {

// Returns the first match. On a miss the test is marked as failed and Bypass is returned, so that
// callers can dereference the result without a null check.
const IParam* param(const BasePipe& model, int paramIndex)
{
    for (const IParam* p : model.getParams())
        if (p->getIndex() != 0 && p->getParamIndex() == paramIndex)
            return p;
    ADD_FAILURE() << "no parameter with ParamIndex " << paramIndex;
    return model.getParams().front();
}

BaseParam::IHandler* handlerOf(BasePipe& model)
{
    // A cast sideways between two bases of the same object, which works only when the model's
    // class implements the handler itself. Otherwise the result is null.
    return dynamic_cast<BaseParam::IHandler*>(&model);
}

namespace {

// Brings the four numeric kinds to one pair of doubles, so a single Row layout can describe them.
// Other kinds, such as BoolValue, have no limits and give nullopt.
std::optional<std::pair<double, double>> limitsOf(const QVariant& v)
{
    if (v.userType() == qMetaTypeId<IntegerValue>()) {
        const IntegerValue i = v.value<IntegerValue>();
        return std::make_pair(double(i.min), double(i.max));
    }
    if (v.userType() == qMetaTypeId<NoteValue>()) {
        const NoteValue n = v.value<NoteValue>();
        return std::make_pair(double(n.min), double(n.max));
    }
    if (v.userType() == qMetaTypeId<RealValue>()) {
        const RealValue r = v.value<RealValue>();
        return std::make_pair(r.min, r.max);
    }
    if (v.userType() == qMetaTypeId<RangeValue>()) {
        const RangeValue r = v.value<RangeValue>();
        return std::make_pair(double(r.min), double(r.max));
    }
    return std::nullopt;
}

} // namespace

void expectRows(const BasePipe& model, const pipe_t& pipe, const std::vector<Row>& rows)
{
    const std::vector<IParam*> params = model.getParams();
    // Fatal because the loop indexes params by the expected rows. It leaves only this function;
    // the calling test continues.
    ASSERT_EQ(params.size(), rows.size() + 1);
    EXPECT_EQ(params[0]->getName(pipe), "Bypass");
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const IParam& p = *params[i + 1];
        SCOPED_TRACE(testing::Message() << "row " << i + 1 << " " << row.name);
        EXPECT_EQ(p.getIndex(), row.index);
        EXPECT_EQ(p.getParamIndex(), row.paramIndex);
        EXPECT_EQ(p.getFlags(), row.flags);
        EXPECT_EQ(p.getName(pipe), QString::fromUtf8(row.name));
        EXPECT_EQ(p.getJsonKey(pipe), QString::fromUtf8(row.key));
        const QVariant edit = p.getEditValue(pipe);
        // A null kind means the row must have no edit value, so there is no type or limit left to
        // compare.
        if (!row.kind) {
            EXPECT_FALSE(edit.isValid());
            continue;
        }
        EXPECT_STREQ(edit.typeName(), row.kind);
        if (const auto limits = limitsOf(edit)) {
            EXPECT_EQ(limits->first, row.min);
            EXPECT_EQ(limits->second, row.max);
        }
    }
}

void expectUnlisted(BasePipe& model, const pipe_t& pipe, int paramIndex, const char* name,
                    const char* display)
{
    SCOPED_TRACE(testing::Message() << "unlisted ParamIndex " << paramIndex);
    // Built on the stack and never appended, so the model's own list stays as it is. The model
    // must be its own handler.
    const BaseParam unlisted(paramIndex, 0, paramIndex, handlerOf(model));
    EXPECT_EQ(unlisted.getName(pipe), QString::fromUtf8(name));
    EXPECT_EQ(unlisted.getJsonKey(pipe), "");
    EXPECT_FALSE(unlisted.getEditValue(pipe).isValid());
    if (display)
        EXPECT_EQ(unlisted.getDisplayValue(pipe), QVariant(QString::fromUtf8(display)));
    else
        EXPECT_FALSE(unlisted.getDisplayValue(pipe).isValid());
    EXPECT_TRUE(unlisted.isEnabled(pipe));
    // Values of five kinds are tried, since the handler must reject the index whatever type
    // arrives.
    for (const QVariant& value : {integer(1), yes(true), choice(1), note(60), QVariant(1)})
        EXPECT_EQ(unlisted.getParamUpdate(pipe, value), NO_UPDATE);
}

void expectUpdates(const BasePipe& model, const pipe_t& pipe, const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same pipe; updates are not applied, so the order of cases
        // does not matter.
        const update_t update = param(model, c.paramIndex)->getParamUpdate(pipe, c.value);
        EXPECT_EQ(update.params, c.pairs);
        EXPECT_FALSE(update.noUndo);
        EXPECT_FALSE(update.rebuildRows);
        EXPECT_FALSE(bool(update.action));
    }
}

pipe_t applied(pipe_t pipe, const update_t& update)
{
    // NO_UPDATE must leave here, because its pair with index -1 would be reported below as out of
    // range.
    if (update.isEmpty())
        return pipe;
    for (const update_t::Pair& pair : update.params) {
        const std::optional<midilib::ParamIndex> index = toPipeLibraryParamIndex(pair.first);
        EXPECT_TRUE(index.has_value()) << pair.first;
        // A bad index fails the test, but the remaining pairs are still applied.
        if (!index)
            continue;
        midilib::processing_context_t ctx{};
        // Points at the by-value parameter, so the caller's pipe is untouched and each pair builds
        // on the ones before it.
        ctx.pipe = &pipe;
        midilib::setPipeParamByImpl(ctx, *index, pair.second);
    }
    return pipe;
}

} // namespace modeltest
