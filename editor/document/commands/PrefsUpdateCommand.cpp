/*
 * Writes a whole saved state through the caller's pointers before telling the target, so that
 * versionChanged runs with the mask and both flags already in place.
 */
#include "document/commands/PrefsUpdateCommand.h"

PrefsUpdateCommand::PrefsUpdateCommand(ITarget* target, unsigned long long* mask, bool* namesMerged,
                                       const State& before, const State& after)
    : m_target(target), m_mask(mask), m_namesMerged(namesMerged), m_before(before), m_after(after)
{}

void PrefsUpdateCommand::apply(const State& state)
{
    *m_mask = state.mask;
    *m_namesMerged = state.namesMerged;
    m_target->setDefaultsChanging(state.defaultsChanging);
    m_target->versionChanged(m_target->previewedVersion());
}
